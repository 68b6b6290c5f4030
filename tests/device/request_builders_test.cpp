// Byte-exact request texts of every endpoint, and the builders' refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

#include "device/request_builders.h"

using namespace kiv::device;

namespace {

using Builder = std::function<Status(std::string&)>;

// One builder call and the whole request it must produce, byte for byte.
struct RequestCase {
    const char* name;
    // Takes only the output string. A builder with more arguments is wrapped in a lambda that
    // fixes them.
    Builder build;
    std::string expected;
};

// Names the case in test listings (the default would print its raw bytes).
void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

// A read is just the request line and the blank line, without headers.
std::string get(const std::string& path) { return "GET " + path + " HTTP/1.0\r\n\r\n"; }
std::string put(const std::string& path) { return "PUT " + path + " HTTP/1.0\r\n\r\n"; }
std::string put(const std::string& path, const std::string& body)
{
    // The length is worked out from `body`. The relocation_identity row spells out its 25 instead
    // (twelve digits, eleven commas, two brackets), so one expected text does not depend on this
    // helper.
    return "PUT " + path +
           " HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

net_kiv_cfg_network sample_network()
{
    // The ports differ from one another, so a value written under the wrong name shows in the
    // request.
    net_kiv_cfg_network cfg{"192.168.1.10", "255.255.255.0", "192.168.1.1", "00:11:22:33:44:55", 8000, 8001, 8002};
    return cfg;
}

const net_kiv_cfg_extrinsic kIdentity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
// Has fractions, a negative whole number and 0.1f, which must come out as 0.100000 although a
// float cannot hold it exactly.
const net_kiv_cfg_extrinsic kMixed{{{0.5f, 0, 0, 1.25f}, {0, 1, 0, -2}, {0, 0, 1, 0.1f}}};
const net_kiv_cfg_smart kSmart{1, 1, 0, 0, 0};
const net_kiv_cfg_osd kOsd{1, 10, 20, 0};
const net_kiv_cfg_network kNetwork = sample_network();

// For algorithm requests the last argument picks the word in the path: 0 disable, 1 enable, 2
// reboot, 3 reset. The number before it follows with its sign, so (t, -5, 1) gives
// /Algorithm/enable/-5. For network, osd and smart, 0 asks for a read and 1 for a write. A read
// gives the same text with or without a record, which is why both forms are listed. The member
// order of the JSON bodies is fixed as well: heartbeatPort comes before commandPort.
const RequestCase kRequests[] = {
    {"add_key_frame", build_add_key_frame_request, put("/Smart/addKeyFrame")},
    {"save_key_frame", build_save_key_frame_request, put("/Smart/saveKeyFrame")},
    {"system_reboot", build_system_reboot_request, put("/System/reboot")},
    {"system_shutdown", build_system_shutdown_request, put("/System/shutdown")},
    {"hardware_status", build_hardware_status_request, get("/System/hardware_status")},
    {"imu_inter", build_imu_inter_request, get("/Config/imuInter")},
    {"cam2imu", build_cam2imu_request, get("/Config/cam2imu")},
    {"imu2cam", build_imu2cam_request, get("/Config/imu2cam")},
    {"tof2imu", build_tof2imu_request, get("/Config/tof2imu")},
    {"imu2tof", build_imu2tof_request, get("/Config/imu2tof")},
    {"algorithm_disable", [](std::string& t) { return build_algorithm_request(t, 7, 0); }, put("/Algorithm/disable/7")},
    {"algorithm_enable_negative", [](std::string& t) { return build_algorithm_request(t, -5, 1); },
     put("/Algorithm/enable/-5")},
    {"algorithm_reboot", [](std::string& t) { return build_algorithm_request(t, 0, 2); }, put("/Algorithm/reboot/0")},
    {"algorithm_reset", [](std::string& t) { return build_algorithm_request(t, 2, 3); }, put("/Algorithm/reset/2")},
    {"algorithm_int32_min", [](std::string& t) { return build_algorithm_request(t, INT32_MIN, 1); },
     put("/Algorithm/enable/-2147483648")},
    {"lens_camera_1", [](std::string& t) { return build_lens_request(t, 1); }, get("/Config/lens?Camera=1")},
    {"lens_camera_0", [](std::string& t) { return build_lens_request(t, 0); }, get("/Config/lens?Camera=0")},
    {"lens_camera_negative", [](std::string& t) { return build_lens_request(t, -1); }, get("/Config/lens?Camera=-1")},
    {"stream_channel_3", [](std::string& t) { return build_stream_request(t, 3); }, get("/Stream?Channel=3")},
    {"stream_channel_max", [](std::string& t) { return build_stream_request(t, INT32_MAX); },
     get("/Stream?Channel=2147483647")},
    {"network_read_with_record", [](std::string& t) { return build_network_request(t, 0, &kNetwork); },
     get("/System/network")},
    {"network_read_without_record", [](std::string& t) { return build_network_request(t, 0, nullptr); },
     get("/System/network")},
    {"osd_read_without_record", [](std::string& t) { return build_osd_request(t, 0, nullptr); }, get("/Config/osd")},
    {"osd_read_with_record", [](std::string& t) { return build_osd_request(t, 0, &kOsd); }, get("/Config/osd")},
    {"smart_read_without_record", [](std::string& t) { return build_smart_request(t, 0, nullptr); },
     get("/Config/smart")},
    {"smart_read_with_record", [](std::string& t) { return build_smart_request(t, 0, &kSmart); }, get("/Config/smart")},
    {"relocation_identity", [](std::string& t) { return build_relocation_request(t, &kIdentity); },
     "PUT /Smart/relocation HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: 25\r\n\r\n"
     "[1,0,0,0,0,1,0,0,0,0,1,0]"},
    {"relocation_fractions", [](std::string& t) { return build_relocation_request(t, &kMixed); },
     put("/Smart/relocation", "[0.500000,0,0,1.250000,0,1,0,-2,0,0,1,0.100000]")},
    {"smart_write", [](std::string& t) { return build_smart_request(t, 1, &kSmart); },
     put("/Config/smart",
         "{\"gray_image_enable\":1,\"imu_enable\":1,\"tof_enable\":0,\"tof_deep_image_enable\":0,"
         "\"tof_amp_image_enable\":0}")},
    {"osd_write", [](std::string& t) { return build_osd_request(t, 1, &kOsd); },
     put("/Config/osd", "{\"dispaly_feature_pots\":0,\"DateTime\":{\"display\":1,\"x\":10,\"y\":20}}")},
    {"network_write_member_order", [](std::string& t) { return build_network_request(t, 1, &kNetwork); },
     put("/System/network",
         "{\"ipaddr\":\"192.168.1.10\",\"submask\":\"255.255.255.0\",\"gateway\":\"192.168.1.1\","
         "\"macaddr\":\"00:11:22:33:44:55\",\"heartbeatPort\":8001,\"commandPort\":8000,"
         "\"udpPort\":8002}")},
};

class DeviceRequestText : public testing::TestWithParam<RequestCase> {};

// `text` starts empty, so the comparison covers everything the builder wrote, line ends included.
TEST_P(DeviceRequestText, IsExact)
{
    std::string text;
    EXPECT_EQ(GetParam().build(text), Status::Ok);
    EXPECT_EQ(text, GetParam().expected);
}

// GoogleTest needs these names to be unique and made of letters, digits and underscores, so a new
// row must keep to that.
INSTANTIATE_TEST_SUITE_P(Catalogue, DeviceRequestText, testing::ValuesIn(kRequests),
                         [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// A builder call that must fail, with the status that gives the reason.
struct RefusalCase {
    const char* name;
    Builder build;
    Status result;
};

// Names the case in test listings (the default would print its raw bytes).
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

net_kiv_cfg_extrinsic with_entry(float value)
{
    net_kiv_cfg_extrinsic m = kIdentity;
    // [2][3] is the last of the twelve entries, so a builder that writes as it goes would have
    // eleven numbers out before it meets the bad one.
    m.matrix[2][3] = value;
    return m;
}

// Copied from kIdentity through with_entry, so these three must stay below it: objects in one file
// that are set up at run time are initialised in the order of their definitions.
const net_kiv_cfg_extrinsic kNan = with_entry(std::numeric_limits<float>::quiet_NaN());
const net_kiv_cfg_extrinsic kInfinity = with_entry(std::numeric_limits<float>::infinity());
const net_kiv_cfg_extrinsic kMinusInfinity = with_entry(-std::numeric_limits<float>::infinity());

// Actions 4 and -1 lie just outside the valid 0..3. A null record is refused only when writing;
// the same builders accept it for a read in kRequests. The three non-finite matrices show that NaN
// and both infinities end in Unencodable.
const RefusalCase kRefusals[] = {
    {"algorithm_action_4", [](std::string& t) { return build_algorithm_request(t, 1, 4); }, Status::UnknownAction},
    {"algorithm_action_minus_1", [](std::string& t) { return build_algorithm_request(t, 1, -1); },
     Status::UnknownAction},
    {"relocation_without_matrix", [](std::string& t) { return build_relocation_request(t, nullptr); },
     Status::MissingRecord},
    {"relocation_nan", [](std::string& t) { return build_relocation_request(t, &kNan); }, Status::Unencodable},
    {"relocation_infinity", [](std::string& t) { return build_relocation_request(t, &kInfinity); },
     Status::Unencodable},
    {"relocation_minus_infinity", [](std::string& t) { return build_relocation_request(t, &kMinusInfinity); },
     Status::Unencodable},
    {"network_write_without_record", [](std::string& t) { return build_network_request(t, 1, nullptr); },
     Status::MissingRecord},
    {"osd_write_without_record", [](std::string& t) { return build_osd_request(t, 1, nullptr); },
     Status::MissingRecord},
    {"smart_write_without_record", [](std::string& t) { return build_smart_request(t, 1, nullptr); },
     Status::MissingRecord},
};

class DeviceBuilderRefusal : public testing::TestWithParam<RefusalCase> {};

// The status alone is not enough: the text must stay empty too, so that no request line or half a
// body is left in the string.
TEST_P(DeviceBuilderRefusal, ComposesNothing)
{
    std::string text;
    EXPECT_EQ(GetParam().build(text), GetParam().result);
    EXPECT_TRUE(text.empty());
}

// The row's name becomes part of the test's name, so a failure points to the refused call.
INSTANTIATE_TEST_SUITE_P(Builders, DeviceBuilderRefusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
