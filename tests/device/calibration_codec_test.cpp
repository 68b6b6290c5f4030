// The calibration records from their JSON form, and the matrix to it.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <ostream>
#include <string>

#include "device/calibration_codec.h"
#include "record_text.h"
#include "scripted_peer.h"

using namespace kiv::device;

namespace {

using kiv::test::http_reply;
using kiv::test::record_text;
using kiv::test::UnusableReply;

constexpr float kInf = std::numeric_limits<float>::infinity();

std::string ok(const std::string& body) { return http_reply(200, body); }

const UnusableReply kUnusableReplies[] = {
    {"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n", Status::NoBody},
    {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n[]", Status::NoBody},
    {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nnope", Status::NotJson},
    {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n[1,", Status::NotJson},
};

struct LensCase {
    const char* name;
    std::string reply;
    net_kiv_cfg_lens after;
};

// Names the case in test listings (the default would print its raw bytes).
void PrintTo(const LensCase& c, std::ostream* out) { *out << c.name; }

const LensCase kLensReplies[] = {
    {"all_members",
     ok(R"({"focal_length_x":500.5,"focal_length_y":501,"optical_center_point_x":320,)"
        R"("optical_center_point_y":240,"radia_distortion_coef_k1":-0.25,)"
        R"("radia_distortion_coef_k2":0.125,"tangential_distortion_p1":0.001,)"
        R"("tangential_distortion_p2":-0.002,"other":1})"),
     {500.5f, 501, 320, 240, -0.25f, 0.125f, 0.001f, -0.002f}},
    {"only_focal_length_x", ok(R"({"focal_length_x":500})"), {500, -1, -1, -1, -1, -1, -1, -1}},
    {"empty_object", ok("{}"), {-1, -1, -1, -1, -1, -1, -1, -1}},
    {"array_body", ok("[]"), {-1, -1, -1, -1, -1, -1, -1, -1}},
    {"number_body", ok("5"), {-1, -1, -1, -1, -1, -1, -1, -1}},
    {"string_true_null_array_give_0",
     ok(R"({"focal_length_x":"500","focal_length_y":true,"optical_center_point_x":null,)"
        R"("optical_center_point_y":[1],"radia_distortion_coef_k1":{"v":1}})"),
     {0, 0, 0, 0, 0, -1, -1, -1}},
    {"names_in_other_case_first_wins",
     ok(R"({"FOCAL_LENGTH_X":1,"focal_length_x":2})"),
     {1, -1, -1, -1, -1, -1, -1, -1}},
    {"beyond_the_float_range",
     ok(R"({"focal_length_x":1e300,"focal_length_y":-1e300,"optical_center_point_x":1e-300})"),
     {kInf, -kInf, 0, -1, -1, -1, -1, -1}},
};

class DeviceLensReader : public testing::TestWithParam<LensCase> {};

TEST_P(DeviceLensReader, FillsEveryField)
{
    net_kiv_cfg_lens cfg{9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(lens_from_reply(GetParam().reply, &cfg), Status::Ok);
    EXPECT_EQ(record_text(cfg), record_text(GetParam().after));
}

INSTANTIATE_TEST_SUITE_P(Replies, DeviceLensReader, testing::ValuesIn(kLensReplies),
                         [](const testing::TestParamInfo<LensCase>& info) { return std::string(info.param.name); });

struct ImuCase {
    const char* name;
    std::string reply;
    net_kiv_cfg_imu_inter after;
};

// Names the case in test listings (the default would print its raw bytes).
void PrintTo(const ImuCase& c, std::ostream* out) { *out << c.name; }

const ImuCase kImuReplies[] = {
    {"all_members", ok(R"({"gyr_w":4,"gyr_n":3,"acc_w":2,"acc_n":1})"), {1, 2, 3, 4}},
    {"true_gives_0", ok(R"({"acc_n":true})"), {0, -1, -1, -1}},
    {"names_in_other_case", ok(R"({"Acc_N":0.5,"GYR_W":0.25})"), {0.5f, -1, -1, 0.25f}},
    {"huge_gives_infinity", ok(R"({"gyr_w":1e300})"), {-1, -1, -1, kInf}},
    {"trailing_bytes", ok("{\"acc_n\":1}trailing bytes]}"), {1, -1, -1, -1}},
    {"array_body", ok("[]"), {-1, -1, -1, -1}},
};

class DeviceImuReader : public testing::TestWithParam<ImuCase> {};

TEST_P(DeviceImuReader, FillsEveryField)
{
    net_kiv_cfg_imu_inter cfg{9, 9, 9, 9};
    EXPECT_EQ(imu_inter_from_reply(GetParam().reply, &cfg), Status::Ok);
    EXPECT_EQ(record_text(cfg), record_text(GetParam().after));
}

INSTANTIATE_TEST_SUITE_P(Replies, DeviceImuReader, testing::ValuesIn(kImuReplies),
                         [](const testing::TestParamInfo<ImuCase>& info) { return std::string(info.param.name); });

struct ExtrinsicCase {
    const char* name;
    std::string reply;
    Status result;
    net_kiv_cfg_extrinsic after;  // read into all 9
};

// Names the case in test listings (the default would print its raw bytes).
void PrintTo(const ExtrinsicCase& c, std::ostream* out) { *out << c.name; }

const net_kiv_cfg_extrinsic kNines{{{9, 9, 9, 9}, {9, 9, 9, 9}, {9, 9, 9, 9}}};

const ExtrinsicCase kExtrinsicReplies[] = {
    {"twelve_numbers", ok("[1,2,3,4,5,6,7,8,9,10,11,12]"), Status::Ok, {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}}},
    {"fractions_and_range",
     ok("[0.5,-0.25,1e300,-1e300,0,0,0,0,0,0,0,1e-300]"),
     Status::Ok,
     {{{0.5f, -0.25f, kInf, -kInf}, {0, 0, 0, 0}, {0, 0, 0, 0}}}},
    {"other_kinds_give_0",
     ok(R"([null,"2",[3],{"v":4},true,false,7,8,9,10,11,12])"),
     Status::Ok,
     {{{0, 0, 0, 0}, {0, 0, 7, 8}, {9, 10, 11, 12}}}},
    {"object_of_twelve_members_in_document_order",
     ok(R"({"l":1,"k":2,"j":3,"i":4,"h":5,"g":6,"f":7,"e":8,"d":9,"c":10,"b":11,"a":12})"),
     Status::Ok,
     {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}}},
    {"eleven_numbers", ok("[1,2,3,4,5,6,7,8,9,10,11]"), Status::WrongShape, kNines},
    {"thirteen_numbers", ok("[1,2,3,4,5,6,7,8,9,10,11,12,13]"), Status::WrongShape, kNines},
    {"three_nested_rows", ok("[[1,0,0,0],[0,1,0,0],[0,0,1,0]]"), Status::WrongShape, kNines},
    {"empty_array", ok("[]"), Status::WrongShape, kNines},
    {"number_body", ok("12"), Status::WrongShape, kNines},
    {"string_body", ok("\"123456789012\""), Status::WrongShape, kNines},
};

class DeviceExtrinsicReader : public testing::TestWithParam<ExtrinsicCase> {};

TEST_P(DeviceExtrinsicReader, NeedsExactlyTwelveChildren)
{
    net_kiv_cfg_extrinsic cfg = kNines;
    EXPECT_EQ(extrinsic_from_reply(GetParam().reply, &cfg), GetParam().result);
    EXPECT_EQ(record_text(cfg), record_text(GetParam().after));
}

INSTANTIATE_TEST_SUITE_P(Replies, DeviceExtrinsicReader, testing::ValuesIn(kExtrinsicReplies),
                         [](const testing::TestParamInfo<ExtrinsicCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(DeviceCalibrationReaders, ReplyWithoutJsonFailsAndLeavesTheRecord)
{
    for (const auto& [reply, status] : kUnusableReplies) {
        net_kiv_cfg_lens lens{9, 9, 9, 9, 9, 9, 9, 9};
        net_kiv_cfg_imu_inter imu{9, 9, 9, 9};
        net_kiv_cfg_extrinsic extrinsic = kNines;
        EXPECT_EQ(lens_from_reply(reply, &lens), status) << reply;
        EXPECT_EQ(imu_inter_from_reply(reply, &imu), status) << reply;
        EXPECT_EQ(extrinsic_from_reply(reply, &extrinsic), status) << reply;
        EXPECT_EQ(record_text(lens), "9 9 9 9 9 9 9 9");
        EXPECT_EQ(record_text(imu), "9 9 9 9");
        EXPECT_EQ(record_text(extrinsic), record_text(kNines));
    }
}

TEST(DeviceCalibrationReaders, NullRecordIsMissingOutput)
{
    EXPECT_EQ(lens_from_reply(ok("{}"), nullptr), Status::MissingOutput);
    EXPECT_EQ(imu_inter_from_reply(ok("{}"), nullptr), Status::MissingOutput);
    EXPECT_EQ(extrinsic_from_reply(ok("[1,2,3,4,5,6,7,8,9,10,11,12]"), nullptr), Status::MissingOutput);
}

TEST(DeviceMatrixWriter, RowByRowInTheNumberRule)
{
    const net_kiv_cfg_extrinsic identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    std::string body;
    EXPECT_EQ(matrix_to_json(body, &identity), Status::Ok);
    EXPECT_EQ(body, "[1,0,0,0,0,1,0,0,0,0,1,0]");

    const net_kiv_cfg_extrinsic mixed{{{0.5f, -0.0f, 3e9f, 1.25f}, {1e-7f, 1, 0, -2}, {0, 0, 1, 0.1f}}};
    body.clear();
    EXPECT_EQ(matrix_to_json(body, &mixed), Status::Ok);
    EXPECT_EQ(body, "[0.500000,0,3000000000,1.250000,1.000000e-07,1,0,-2,0,0,1,0.100000]");
}

TEST(DeviceMatrixWriter, NonFiniteEntryAppendsNothing)
{
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf}) {
        for (int k = 0; k < 12; k += 11) {
            net_kiv_cfg_extrinsic m{};
            m.matrix[k / 4][k % 4] = bad;
            std::string body;
            EXPECT_EQ(matrix_to_json(body, &m), Status::Unencodable);
            EXPECT_TRUE(body.empty());
        }
    }
}

}  // namespace
