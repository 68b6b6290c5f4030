// The command and configuration exports against a scripted device: what each
// sends, and how each reply becomes a result.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kiv_handle.h"
#include "record_text.h"
#include "scripted_peer.h"

namespace {

using kiv::test::http_reply;
using kiv::test::record_text;
using kiv::test::ScriptedPeer;
using kiv::test::Step;

using namespace std::chrono_literals;

// Fills in a handle directly instead of logging in, so each test talks straight to its own peer's
// port. The returned pointer owns the handle and the exports get only the raw pointer, so it has
// to outlive every call, including those on other threads.
std::unique_ptr<net_kiv_handle> handle_for(uint16_t port)
{
    auto handle = std::make_unique<net_kiv_handle>();
    std::strcpy(handle->ip, "127.0.0.1");
    handle->command_port = port;
    handle->timeout_ms = 3000;
    return handle;
}

// One connection: read the request, answer `reply`, close.
std::vector<kiv::test::Script> answering(const std::string& reply)
{
    // The outer list holds a single script. The concurrent test below opens eight connections
    // against such a peer and expects all of them answered, so it depends on the peer using this
    // script again for later connections.
    return {{Step::read_request(), Step::send(reply), Step::close()}};
}

// These helpers spell out the request byte for byte. Tests compare the result with everything the
// peer received, so an extra header, another HTTP version or a changed header order fails the
// case. A PUT without a body carries no Content-Length.
std::string get(const std::string& path) { return "GET " + path + " HTTP/1.0\r\n\r\n"; }
std::string put(const std::string& path) { return "PUT " + path + " HTTP/1.0\r\n\r\n"; }
// The length counts the bytes of the body alone: for kMatrixBody it is 47, made of 34 characters
// of numbers, 11 commas and 2 brackets.
std::string put(const std::string& path, const std::string& body)
{
    return "PUT " + path +
           " HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The three ports differ so that a mix-up shows. The record holds command, heartbeat, UDP, while
// the expected JSON writes heartbeat 8001 before command 8000.
const net_kiv_cfg_network kNetwork{"10.1.2.3", "255.0.0.0", "10.0.0.1", "01:02:03:04:05:06", 8000, 8001, 8002};
// Ones and zeros alternate, so swapping two neighbouring fields changes the JSON.
const net_kiv_cfg_smart kSmart{1, 0, 1, 0, 1};
// The last field, 0, comes first in the expected JSON; the first three, 1, 10 and 20, become
// display, x and y inside the DateTime object.
const net_kiv_cfg_osd kOsd{1, 10, 20, 0};
const net_kiv_cfg_extrinsic kMatrix{{{0.5f, 0, 0, 1.25f}, {0, 1, 0, -2}, {0, 0, 1, 0.1f}}};
// kMatrix flattened row by row into twelve numbers. Whole values are written bare, as in -2, and
// fractions with six decimals, so 0.1f, which is not exactly 0.1, still gives 0.100000.
const char kMatrixBody[] = "[0.500000,0,0,1.250000,0,1,0,-2,0,0,1,0.100000]";

// Calls an export; a read describes the record it filled in `record`.
using Call = std::function<int(net_kiv_handle*, std::string& record)>;

// Adapts a typed read to the common Call shape, so that reads and commands share one table. The
// getter is captured by value because the resulting Call is stored and runs long after this
// function has returned.
template <typename Record, typename Getter>
Call reading(Getter getter)
{
    return [getter](net_kiv_handle* handle, std::string& record) {
        Record cfg{};
        const int result = getter(handle, &cfg);
        // The text is made whatever the result was. After a failed read it therefore shows the
        // zeroed record, which is how the tests can tell that nothing was written into it.
        record = record_text(cfg);
        return result;
    };
}

// One entry drives every DeviceExport test, so it must hold in all of them. In particular its
// request must be composable: one that is not gives 0 for a null handle, where
// NullHandleGivesMinus1 expects -1.
struct ExportCase {
    const char* name;
    Call call;
    std::string request;
    std::string reply_body;
    std::string record;  // empty for commands and writes
};

// Names the case in test listings (the default would print its raw bytes).
void PrintTo(const ExportCase& c, std::ostream* out) { *out << c.name; }

// Expected records also fix how gaps are read: a missing number becomes -1, missing text becomes
// empty, and true counts as 1. For get_smart the reply sets 1, true and 0 and omits two fields,
// giving "1 1 0 -1 -1".
const ExportCase kExports[] = {
    {"add_key_frame", [](net_kiv_handle* h, std::string&) { return net_kiv_add_key_frame(h); },
     put("/Smart/addKeyFrame"), "", ""},
    {"save_key_frame", [](net_kiv_handle* h, std::string&) { return net_kiv_save_key_frame(h); },
     put("/Smart/saveKeyFrame"), "", ""},
    {"system_reboot", [](net_kiv_handle* h, std::string&) { return net_kiv_system_reboot(h); }, put("/System/reboot"),
     "", ""},
    {"system_shutdown", [](net_kiv_handle* h, std::string&) { return net_kiv_system_shutdown(h); },
     put("/System/shutdown"), "{\"ignored\":true}", ""},
    {"algorithm_enable", [](net_kiv_handle* h, std::string&) { return net_kiv_algorithm_control(h, 3, 1); },
     put("/Algorithm/enable/3"), "", ""},
    {"algorithm_reset_negative", [](net_kiv_handle* h, std::string&) { return net_kiv_algorithm_control(h, -5, 3); },
     put("/Algorithm/reset/-5"), "", ""},
    {"relocation", [](net_kiv_handle* h, std::string&) { return net_kiv_relocation(h, &kMatrix); },
     put("/Smart/relocation", kMatrixBody), "", ""},
    {"set_network", [](net_kiv_handle* h, std::string&) { return net_kiv_set_cfg_network(h, &kNetwork); },
     put("/System/network", R"({"ipaddr":"10.1.2.3","submask":"255.0.0.0","gateway":"10.0.0.1",)"
                            R"("macaddr":"01:02:03:04:05:06","heartbeatPort":8001,"commandPort":8000,"udpPort":8002})"),
     "", ""},
    {"set_smart", [](net_kiv_handle* h, std::string&) { return net_kiv_set_cfg_smart(h, &kSmart); },
     put("/Config/smart", R"({"gray_image_enable":1,"imu_enable":0,"tof_enable":1,"tof_deep_image_enable":0,)"
                          R"("tof_amp_image_enable":1})"),
     "", ""},
    {"set_osd", [](net_kiv_handle* h, std::string&) { return net_kiv_set_cfg_osd(h, &kOsd); },
     put("/Config/osd", R"({"dispaly_feature_pots":0,"DateTime":{"display":1,"x":10,"y":20}})"), "", ""},
    {"get_network", reading<net_kiv_cfg_network>(net_kiv_get_cfg_network), get("/System/network"),
     R"({"ipaddr":"10.1.2.3","commandPort":8000,"heartbeatPort":8001,"udpPort":8002})",
     record_text(net_kiv_cfg_network{"10.1.2.3", "", "", "", 8000, 8001, 8002})},
    {"get_smart", reading<net_kiv_cfg_smart>(net_kiv_get_cfg_smart), get("/Config/smart"),
     R"({"gray_image_enable":1,"imu_enable":true,"tof_enable":0})", "1 1 0 -1 -1"},
    {"get_osd", reading<net_kiv_cfg_osd>(net_kiv_get_cfg_osd), get("/Config/osd"),
     R"({"dispaly_feature_pots":1,"DateTime":{"display":1,"x":-4,"y":9}})", "display 1 x -4 y 9 points 1"},
    {"get_lens_camera_1",
     [](net_kiv_handle* h, std::string& record) {
         // The lens read takes a camera number, which the getter shape used by reading() has no
         // room for. The inner lambda fixes it at 1, and the Call so built is run at once with the
         // outer handle and record.
         return reading<net_kiv_cfg_lens>(
             [](net_kiv_handle* hh, net_kiv_cfg_lens* cfg) { return net_kiv_get_cfg_lens(hh, 1, cfg); })(h, record);
     },
     get("/Config/lens?Camera=1"), R"({"focal_length_x":500,"tangential_distortion_p2":0.5})",
     "500 -1 -1 -1 -1 -1 -1 0.5"},
    {"get_lens_camera_negative",
     [](net_kiv_handle* h, std::string& record) {
         // A negative camera number goes into the query unchanged, and the empty object leaves all
         // eight fields at -1.
         return reading<net_kiv_cfg_lens>(
             [](net_kiv_handle* hh, net_kiv_cfg_lens* cfg) { return net_kiv_get_cfg_lens(hh, -1, cfg); })(h, record);
     },
     get("/Config/lens?Camera=-1"), "{}", "-1 -1 -1 -1 -1 -1 -1 -1"},
    {"get_imu_inter_array_body", reading<net_kiv_cfg_imu_inter>(net_kiv_get_cfg_imu_inter), get("/Config/imuInter"),
     "[]", "-1 -1 -1 -1"},
    {"get_cam2imu", reading<net_kiv_cfg_extrinsic>(net_kiv_get_cfg_cam2imu), get("/Config/cam2imu"),
     "[1,2,3,4,5,6,7,8,9,10,11,12]", "1 2 3 4 | 5 6 7 8 | 9 10 11 12"},
    {"get_imu2cam", reading<net_kiv_cfg_extrinsic>(net_kiv_get_cfg_imu2cam), get("/Config/imu2cam"),
     "[1,0,0,0,0,1,0,0,0,0,1,0]", "1 0 0 0 | 0 1 0 0 | 0 0 1 0"},
    {"get_tof2imu", reading<net_kiv_cfg_extrinsic>(net_kiv_get_cfg_tof2imu), get("/Config/tof2imu"),
     "[0.5,0,0,0,0,0.5,0,0,0,0,0.5,0]", "0.5 0 0 0 | 0 0.5 0 0 | 0 0 0.5 0"},
    {"get_imu2tof", reading<net_kiv_cfg_extrinsic>(net_kiv_get_cfg_imu2tof), get("/Config/imu2tof"),
     "[-1,0,0,0,0,-1,0,0,0,0,-1,0]", "-1 0 0 0 | 0 -1 0 0 | 0 0 -1 0"},
};

class DeviceExport : public testing::TestWithParam<ExportCase> {};

// Success is 1, not the HTTP status 200. Exactly one connection is allowed, so a retry or a second
// request would fail here. Commands never touch the record string, so it stays empty as their
// entries say.
TEST_P(DeviceExport, SendsItsRequestAndReturns1On200)
{
    const ExportCase& c = GetParam();
    ScriptedPeer peer(answering(http_reply(200, c.reply_body)));
    auto handle = handle_for(peer.port());
    std::string record;
    EXPECT_EQ(c.call(handle.get(), record), 1);
    EXPECT_EQ(peer.connections(), 1u);
    EXPECT_EQ(peer.received(0), c.request);
    EXPECT_EQ(record, c.record);
}

// Status 204 is in the list because only 200 counts as success, not the whole 2xx range. The reply
// still carries the body of the good case, which must not reach the record.
TEST_P(DeviceExport, PassesOtherStatusesOnAndLeavesTheRecord)
{
    const ExportCase& c = GetParam();
    for (int status : {204, 404, 500}) {
        SCOPED_TRACE("status " + std::to_string(status));
        ScriptedPeer peer(answering(http_reply(status, c.reply_body, "Whatever")));
        auto handle = handle_for(peer.port());
        std::string record;
        EXPECT_EQ(c.call(handle.get(), record), status);
        if (!c.record.empty()) {
            // A null handle returns before any reader runs: the zeroed record.
            std::string untouched;
            c.call(nullptr, untouched);
            EXPECT_EQ(record, untouched);
        }
    }
}

// Every request in the table can be composed, so it is the missing handle that decides the result
// here.
TEST_P(DeviceExport, NullHandleGivesMinus1)
{
    std::string record;
    EXPECT_EQ(GetParam().call(nullptr, record), -1);
}

// Only the protocol name is wrong; the code, the length and the JSON body would all pass. A reply
// that arrives but cannot be read as HTTP gives -1, whereas no reply at all gives 0.
TEST_P(DeviceExport, UnreadableStatusLineGivesMinus1)
{
    ScriptedPeer peer(answering("FTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n{}"));
    auto handle = handle_for(peer.port());
    std::string record;
    EXPECT_EQ(GetParam().call(handle.get(), record), -1);
}

// Covers two ways to get no reply: a port nobody listens on, and a peer that reads the request and
// closes without sending a byte.
TEST_P(DeviceExport, NoExchangeGives0)
{
    auto refused = handle_for(kiv::test::unused_port());
    std::string record;
    EXPECT_EQ(GetParam().call(refused.get(), record), 0);

    ScriptedPeer peer(std::vector<kiv::test::Script>{{Step::read_request(), Step::close()}});
    auto closed = handle_for(peer.port());
    EXPECT_EQ(GetParam().call(closed.get(), record), 0);
}

// The case name becomes part of the test name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, DeviceExport, testing::ValuesIn(kExports),
                         [](const testing::TestParamInfo<ExportCase>& info) { return std::string(info.param.name); });

// 200 replies a read cannot use: the result is 200 and the record as it was.
struct UnusableCase {
    const char* name;
    // The whole reply with its headers, not just a body, because one case has to leave out
    // Content-Length.
    std::string reply;
};

// Names the case in test listings (the default would print its raw bytes).
void PrintTo(const UnusableCase& c, std::ostream* out) { *out << c.name; }

// The last entry is valid JSON but one number short of the twelve a matrix needs, so only the
// matrix read rejects it.
const UnusableCase kUnusable[] = {
    {"no_body", http_reply(200, "")},
    {"body_without_content_length", "HTTP/1.0 200 OK\r\n\r\n"},
    {"not_json", http_reply(200, "<html>")},
    {"eleven_numbers", http_reply(200, "[1,2,3,4,5,6,7,8,9,10,11]")},
};

class DeviceUnusableReply : public testing::TestWithParam<UnusableCase> {};

// Each record starts with recognisable values, so a reader that stored defaults such as -1 or 0
// before giving up would be noticed. The reboot command gives 1 for the same replies because it
// has no use for the body.
TEST_P(DeviceUnusableReply, ReadGives200AndCommandGives1)
{
    {
        ScriptedPeer peer(answering(GetParam().reply));
        auto handle = handle_for(peer.port());
        net_kiv_cfg_extrinsic cfg{{{9, 9, 9, 9}, {9, 9, 9, 9}, {9, 9, 9, 9}}};
        EXPECT_EQ(net_kiv_get_cfg_cam2imu(handle.get(), &cfg), 200);
        EXPECT_EQ(record_text(cfg), "9 9 9 9 | 9 9 9 9 | 9 9 9 9");
    }
    // An array counts as a body whose fields are all missing: get_imu_inter_array_body above gets
    // 1 and a record of -1 values. Expecting 200 and untouched nines from the lens read would
    // fail.
    if (std::string(GetParam().name) == "eleven_numbers") return;  // a body the other readers accept
    {
        ScriptedPeer peer(answering(GetParam().reply));
        auto handle = handle_for(peer.port());
        net_kiv_cfg_lens cfg{9, 9, 9, 9, 9, 9, 9, 9};
        EXPECT_EQ(net_kiv_get_cfg_lens(handle.get(), 0, &cfg), 200);
        EXPECT_EQ(record_text(cfg), "9 9 9 9 9 9 9 9");
    }
    {
        ScriptedPeer peer(answering(GetParam().reply));
        auto handle = handle_for(peer.port());
        net_kiv_cfg_network cfg{"keep", "keep", "keep", "keep", 1, 2, 3};
        EXPECT_EQ(net_kiv_get_cfg_network(handle.get(), &cfg), 200);
        EXPECT_EQ(record_text(cfg), record_text(net_kiv_cfg_network{"keep", "keep", "keep", "keep", 1, 2, 3}));
    }
    {
        ScriptedPeer peer(answering(GetParam().reply));
        auto handle = handle_for(peer.port());
        EXPECT_EQ(net_kiv_system_reboot(handle.get()), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, DeviceUnusableReply, testing::ValuesIn(kUnusable),
                         [](const testing::TestParamInfo<UnusableCase>& info) { return std::string(info.param.name); });

// Unlike a write without a record, which gives 0 and sends nothing, a read has all it needs for
// the request. It goes out, and only storing the answer fails, hence 200 and not 1.
TEST(DeviceExports, ReadWithoutRecordStillAsksAndGives200)
{
    ScriptedPeer peer(answering(http_reply(200, R"({"imu_enable":1})")));
    auto handle = handle_for(peer.port());
    EXPECT_EQ(net_kiv_get_cfg_smart(handle.get(), nullptr), 200);
    EXPECT_EQ(peer.received(0), get("/Config/smart"));
}

// Changes a single entry in the middle of a matrix known to work, so a refusal can only come from
// that value.
net_kiv_cfg_extrinsic matrix_with(float value)
{
    net_kiv_cfg_extrinsic m = kMatrix;
    m.matrix[1][2] = value;
    return m;
}

// Composing fails: nothing reaches the device, and the handle is not even
// looked at, so a null handle gives 0 as well.
TEST(DeviceExports, UncomposableRequestSendsNothingAndGives0)
{
    // JSON has no way to write NaN or infinity. Both matrices are captured by reference below and
    // must stay in scope until the loop has run.
    const net_kiv_cfg_extrinsic nan_matrix = matrix_with(std::numeric_limits<float>::quiet_NaN());
    const net_kiv_cfg_extrinsic inf_matrix = matrix_with(-std::numeric_limits<float>::infinity());
    const struct {
        const char* name;
        std::function<int(net_kiv_handle*)> call;
    } calls[] = {
        {"algorithm_control_action_7", [](net_kiv_handle* h) { return net_kiv_algorithm_control(h, 0, 7); }},
        {"algorithm_control_action_minus_1", [](net_kiv_handle* h) { return net_kiv_algorithm_control(h, 0, -1); }},
        {"relocation_without_matrix", [](net_kiv_handle* h) { return net_kiv_relocation(h, nullptr); }},
        {"relocation_nan_matrix", [&](net_kiv_handle* h) { return net_kiv_relocation(h, &nan_matrix); }},
        {"relocation_minus_infinity_matrix", [&](net_kiv_handle* h) { return net_kiv_relocation(h, &inf_matrix); }},
        {"set_cfg_network_without_record", [](net_kiv_handle* h) { return net_kiv_set_cfg_network(h, nullptr); }},
        {"set_cfg_smart_without_record", [](net_kiv_handle* h) { return net_kiv_set_cfg_smart(h, nullptr); }},
        {"set_cfg_osd_without_record", [](net_kiv_handle* h) { return net_kiv_set_cfg_osd(h, nullptr); }},
    };
    // The peer is ready to answer 200, so a command or write that did go out would return 1 and
    // fail the check for 0.
    ScriptedPeer peer(answering(http_reply(200, "")));
    auto handle = handle_for(peer.port());
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(handle.get()), 0);
        EXPECT_EQ(c.call(nullptr), 0);
    }
    // No call may reach the device; a window that slowness cannot fail.
    EXPECT_FALSE(peer.wait_connections(1, 200ms));
}

// Calls sharing a handle must not share a connection or a reply buffer: eight threads read at
// once, and each needs its own result and a complete matrix.
TEST(DeviceExports, ConcurrentCallsOnOneHandleEachGetTheirOwnExchange)
{
    ScriptedPeer peer(answering(http_reply(200, "[1,2,3,4,5,6,7,8,9,10,11,12]")));
    auto handle = handle_for(peer.port());
    constexpr int kThreads = 8;
    int results[kThreads] = {};
    net_kiv_cfg_extrinsic records[kThreads] = {};
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it. Each thread writes only
    // its own slot of the two arrays, so they need no lock.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { results[i] = net_kiv_get_cfg_tof2imu(handle.get(), &records[i]); });
    // All threads must be joined before the results are read, and before the handle and arrays
    // they refer to go away.
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], 1);
        EXPECT_EQ(record_text(records[i]), "1 2 3 4 | 5 6 7 8 | 9 10 11 12");
    }
    EXPECT_EQ(peer.connections(), static_cast<size_t>(kThreads));
}

}  // namespace
