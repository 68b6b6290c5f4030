// The calibration records from their JSON form, and the matrix to it.
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

#include "device/calibration_codec.h"
#include "record_text.h"
#include "reply_case.h"
#include "scripted_peer.h"

using namespace kiv::device;

namespace {

using kiv::test::CaseName;
using kiv::test::expect_read;
using kiv::test::http_reply;
using kiv::test::record_text;
using kiv::test::ReplyCase;
using kiv::test::UnusableReply;
using kiv::test::with_unusable_replies;

// Expected where a JSON number lies outside the float range: 1e300 reads as kInf and -1e300 as
// -kInf, while 1e-300 is too small and reads as 0. The matrix writer refuses the same value.
constexpr float kInf = std::numeric_limits<float>::infinity();

// The readers take a whole HTTP reply, not a bare body, so each JSON text is wrapped in a 200
// reply first.
std::string ok(const std::string& body) { return http_reply(200, body); }

// Written out by hand because two rows need a head or body that is not there. In head_not_ended
// the blank line never comes, so "[]" does not count as a body and the answer is NoBody. The two
// NotJson rows have a Content-Length that fits their bytes (4 for "nope", 3 for "[1,"), so the
// refusal comes from the JSON and not from the length.
const UnusableReply kUnusableReplies[] = {
    {"nothing_after_the_head", "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n", Status::NoBody},
    {"head_not_ended", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n[]", Status::NoBody},
    {"body_not_json", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nnope", Status::NotJson},
    {"json_cut_short", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n[1,", Status::NotJson},
};

// The records as the host passes them in: every field 9, so that a field the
// reader did not write shows.
const net_kiv_cfg_lens kLensNines{9, 9, 9, 9, 9, 9, 9, 9};
// 9 is neither the -1 of a missing member nor the 0 of a member that is not a number, so a field
// left unwritten cannot pass for either.
const net_kiv_cfg_imu_inter kImuNines{9, 9, 9, 9};
const net_kiv_cfg_extrinsic kNines{{{9, 9, 9, 9}, {9, 9, 9, 9}, {9, 9, 9, 9}}};

// A lens record with every member missing from the reply.
const net_kiv_cfg_lens kLensMissing{-1, -1, -1, -1, -1, -1, -1, -1};

// A missing member reads as -1 and a member that is not a number as 0. In
// string_true_null_array_give_0 the five members present give 0 and the three absent ones -1. An
// array or a bare number is valid JSON without named members, so the result is Ok with every field
// -1. Names match in any case and the first in the document wins: "FOCAL_LENGTH_X":1 beats the
// exact spelling with 2 after it. Unknown members such as "other" are skipped.
const ReplyCase<net_kiv_cfg_lens> kLensReplies[] = {
    {"all_members",
     ok(R"({"focal_length_x":500.5,"focal_length_y":501,"optical_center_point_x":320,)"
        R"("optical_center_point_y":240,"radia_distortion_coef_k1":-0.25,)"
        R"("radia_distortion_coef_k2":0.125,"tangential_distortion_p1":0.001,)"
        R"("tangential_distortion_p2":-0.002,"other":1})"),
     kLensNines,
     Status::Ok,
     {500.5f, 501, 320, 240, -0.25f, 0.125f, 0.001f, -0.002f}},
    {"only_focal_length_x", ok(R"({"focal_length_x":500})"), kLensNines, Status::Ok, {500, -1, -1, -1, -1, -1, -1, -1}},
    {"empty_object", ok("{}"), kLensNines, Status::Ok, kLensMissing},
    {"array_body", ok("[]"), kLensNines, Status::Ok, kLensMissing},
    {"number_body", ok("5"), kLensNines, Status::Ok, kLensMissing},
    {"string_true_null_array_give_0",
     ok(R"({"focal_length_x":"500","focal_length_y":true,"optical_center_point_x":null,)"
        R"("optical_center_point_y":[1],"radia_distortion_coef_k1":{"v":1}})"),
     kLensNines,
     Status::Ok,
     {0, 0, 0, 0, 0, -1, -1, -1}},
    {"names_in_other_case_first_wins",
     ok(R"({"FOCAL_LENGTH_X":1,"focal_length_x":2})"),
     kLensNines,
     Status::Ok,
     {1, -1, -1, -1, -1, -1, -1, -1}},
    {"beyond_the_float_range",
     ok(R"({"focal_length_x":1e300,"focal_length_y":-1e300,"optical_center_point_x":1e-300})"),
     kLensNines,
     Status::Ok,
     {kInf, -kInf, 0, -1, -1, -1, -1, -1}},
};

using DeviceLensReader = testing::TestWithParam<ReplyCase<net_kiv_cfg_lens>>;

// The records are compared as text with six significant digits, so 0.001f matches without its
// exact bits being spelled out.
TEST_P(DeviceLensReader, FillsEveryField) { expect_read(GetParam(), lens_from_reply); }

// The eight lens cases are followed by the four unusable replies, twelve tests in all. Those four
// start from the nines and must end with them.
INSTANTIATE_TEST_SUITE_P(Replies, DeviceLensReader,
                         testing::ValuesIn(with_unusable_replies(kLensReplies, kUnusableReplies, kLensNines)),
                         CaseName());

// The all_members row lists the JSON members in the reverse of the record's order, so {1, 2, 3, 4}
// comes out only if they are matched by name. In trailing_bytes the first complete value is used
// and the text after its closing brace is ignored.
const ReplyCase<net_kiv_cfg_imu_inter> kImuReplies[] = {
    {"all_members", ok(R"({"gyr_w":4,"gyr_n":3,"acc_w":2,"acc_n":1})"), kImuNines, Status::Ok, {1, 2, 3, 4}},
    {"true_gives_0", ok(R"({"acc_n":true})"), kImuNines, Status::Ok, {0, -1, -1, -1}},
    {"names_in_other_case", ok(R"({"Acc_N":0.5,"GYR_W":0.25})"), kImuNines, Status::Ok, {0.5f, -1, -1, 0.25f}},
    {"huge_gives_infinity", ok(R"({"gyr_w":1e300})"), kImuNines, Status::Ok, {-1, -1, -1, kInf}},
    {"trailing_bytes", ok("{\"acc_n\":1}trailing bytes]}"), kImuNines, Status::Ok, {1, -1, -1, -1}},
    {"array_body", ok("[]"), kImuNines, Status::Ok, {-1, -1, -1, -1}},
};

using DeviceImuReader = testing::TestWithParam<ReplyCase<net_kiv_cfg_imu_inter>>;

TEST_P(DeviceImuReader, FillsEveryField) { expect_read(GetParam(), imu_inter_from_reply); }

INSTANTIATE_TEST_SUITE_P(Replies, DeviceImuReader,
                         testing::ValuesIn(with_unusable_replies(kImuReplies, kUnusableReplies, kImuNines)),
                         CaseName());

// This reader goes by the number of top-level children, not by names. Child i fills row i / 4,
// column i % 4, so the seventh (i = 6) lands in [1][2]. An object works too: "l":1 comes first and
// fills [0][0]. A child of another kind still counts, but stores 0. Three nested rows are only
// three children, so they are refused although they hold twelve numbers. A refused reply leaves
// all the nines, not a partly filled matrix.
const ReplyCase<net_kiv_cfg_extrinsic> kExtrinsicReplies[] = {
    {"twelve_numbers",
     ok("[1,2,3,4,5,6,7,8,9,10,11,12]"),
     kNines,
     Status::Ok,
     {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}}},
    {"fractions_and_range",
     ok("[0.5,-0.25,1e300,-1e300,0,0,0,0,0,0,0,1e-300]"),
     kNines,
     Status::Ok,
     {{{0.5f, -0.25f, kInf, -kInf}, {0, 0, 0, 0}, {0, 0, 0, 0}}}},
    {"other_kinds_give_0",
     ok(R"([null,"2",[3],{"v":4},true,false,7,8,9,10,11,12])"),
     kNines,
     Status::Ok,
     {{{0, 0, 0, 0}, {0, 0, 7, 8}, {9, 10, 11, 12}}}},
    {"object_of_twelve_members_in_document_order",
     ok(R"({"l":1,"k":2,"j":3,"i":4,"h":5,"g":6,"f":7,"e":8,"d":9,"c":10,"b":11,"a":12})"),
     kNines,
     Status::Ok,
     {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}}},
    {"eleven_numbers", ok("[1,2,3,4,5,6,7,8,9,10,11]"), kNines, Status::WrongShape, kNines},
    {"thirteen_numbers", ok("[1,2,3,4,5,6,7,8,9,10,11,12,13]"), kNines, Status::WrongShape, kNines},
    {"three_nested_rows", ok("[[1,0,0,0],[0,1,0,0],[0,0,1,0]]"), kNines, Status::WrongShape, kNines},
    {"empty_array", ok("[]"), kNines, Status::WrongShape, kNines},
    {"number_body", ok("12"), kNines, Status::WrongShape, kNines},
    {"string_body", ok("\"123456789012\""), kNines, Status::WrongShape, kNines},
};

using DeviceExtrinsicReader = testing::TestWithParam<ReplyCase<net_kiv_cfg_extrinsic>>;

TEST_P(DeviceExtrinsicReader, NeedsExactlyTwelveChildren) { expect_read(GetParam(), extrinsic_from_reply); }

INSTANTIATE_TEST_SUITE_P(Replies, DeviceExtrinsicReader,
                         testing::ValuesIn(with_unusable_replies(kExtrinsicReplies, kUnusableReplies, kNines)),
                         CaseName());

// Each reply here would be accepted if a record were given, so the null pointer alone causes the
// result. The matrix reader needs twelve numbers for that, since a body of another shape has its
// own refusal, WrongShape.
TEST(DeviceCalibrationReaders, NullRecordIsMissingOutput)
{
    EXPECT_EQ(lens_from_reply(ok("{}"), nullptr), Status::MissingOutput);
    EXPECT_EQ(imu_inter_from_reply(ok("{}"), nullptr), Status::MissingOutput);
    EXPECT_EQ(extrinsic_from_reply(ok("[1,2,3,4,5,6,7,8,9,10,11,12]"), nullptr), Status::MissingOutput);
}

struct MatrixCase {
    const char* name;
    net_kiv_cfg_extrinsic matrix;
    Status result;
    std::string body;  // empty: nothing appended
};

// Names the case in test listings (the default would print its raw bytes).
void PrintTo(const MatrixCase& c, std::ostream* out) { *out << c.name; }

// A zero matrix with one entry, row by row index `k`, set to `value`.
net_kiv_cfg_extrinsic with_entry(int k, float value)
{
    net_kiv_cfg_extrinsic m{};
    // `k` must lie in 0..11: 0 is [0][0], and 11 is [2][3], the last entry.
    m.matrix[k / 4][k % 4] = value;
    return m;
}

// JSON has no number text for NaN or for the infinities, so the writer has to refuse them.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// The second row shows the number rule. Whole values have no decimal point (3e9f gives 3000000000,
// -0.0f gives 0) and fractions have six decimals. 1e-7f takes an exponent, because six decimals
// would show it as 0.000000. Non-finite values stand at index 0 and at index 11, the latter with
// eleven good entries ahead of it.
const MatrixCase kMatrices[] = {
    {"identity", {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, Status::Ok, "[1,0,0,0,0,1,0,0,0,0,1,0]"},
    {"integers_plain_fractions_fixed_small_values_exponent",
     {{{0.5f, -0.0f, 3e9f, 1.25f}, {1e-7f, 1, 0, -2}, {0, 0, 1, 0.1f}}},
     Status::Ok,
     "[0.500000,0,3000000000,1.250000,1.000000e-07,1,0,-2,0,0,1,0.100000]"},
    {"nan_first", with_entry(0, kNan), Status::Unencodable, ""},
    {"nan_last", with_entry(11, kNan), Status::Unencodable, ""},
    {"infinity_first", with_entry(0, kInf), Status::Unencodable, ""},
    {"infinity_last", with_entry(11, kInf), Status::Unencodable, ""},
    {"minus_infinity_first", with_entry(0, -kInf), Status::Unencodable, ""},
    {"minus_infinity_last", with_entry(11, -kInf), Status::Unencodable, ""},
};

using DeviceMatrixWriter = testing::TestWithParam<MatrixCase>;

// Row by row in the number rule; a non-finite entry appends nothing.
TEST_P(DeviceMatrixWriter, AppendsTheBodyOrNothing)
{
    // Starts empty, so the comparison below sees exactly what was appended, including any part of
    // an array left behind by a refusal.
    std::string body;
    EXPECT_EQ(matrix_to_json(body, &GetParam().matrix), GetParam().result);
    EXPECT_EQ(body, GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(Matrices, DeviceMatrixWriter, testing::ValuesIn(kMatrices), CaseName());

}  // namespace
