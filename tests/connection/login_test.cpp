// Login and logout against scripted command and notification ports.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <dirent.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "callback_recorder.h"
#include "connection/login.h"
#include "kiv_handle.h"
#include "scripted_peer.h"

using namespace kiv::connection;

using namespace std::chrono_literals;
using namespace std::string_literals;
using kiv::test::CallbackEvent;
using kiv::test::CallbackRecorder;
using kiv::test::http_reply;
using kiv::test::kHeartbeatFrameBytes;
using kiv::test::login_info;
using kiv::test::notification_frame;
using kiv::test::Script;
using kiv::test::ScriptedPeer;
using kiv::test::Step;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kNetworkRequest = "GET /System/network HTTP/1.0\r\n\r\n";
const std::string kHardwareStatusRequest = "GET /System/hardware_status HTTP/1.0\r\n\r\n";

std::string network_body(int heartbeat_port)
{
    return "{\"ipaddr\":\"127.0.0.1\",\"submask\":\"255.0.0.0\",\"gateway\":\"127.0.0.1\","
           "\"macaddr\":\"02:00:00:00:00:01\",\"heartbeatPort\":" +
           std::to_string(heartbeat_port) + ",\"commandPort\":80,\"udpPort\":9000}";
}

Script answer_with(const std::string& reply) { return {Step::read_request(), Step::send(reply), Step::close()}; }

// Threads of this process where the system shows them; 0 elsewhere, which
// leaves the comparison without effect.
size_t thread_count()
{
    size_t count = 0;
#if defined(__linux__)
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
#endif
    return count;
}

double seconds_since(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

TEST(Logout, NullHandleGivesOne) { EXPECT_EQ(net_kiv_logout(nullptr), 1); }

// A missing callback fails the login before anything is allocated or sent.
struct MissingCallbackCase {
    const char* name;
    bool status;
    bool message;
};

void PrintTo(const MissingCallbackCase& c, std::ostream* os) { *os << c.name; }

class LoginWithoutCallback : public ::testing::TestWithParam<MissingCallbackCase> {};

TEST_P(LoginWithoutCallback, GivesNullWithoutTraffic)
{
    ScriptedPeer command({answer_with(http_reply(200, network_body(1)))});
    CallbackRecorder recorder;
    net_kiv_login_info info = login_info(command.port(), recorder);
    if (!GetParam().status) info.status_cb = nullptr;
    if (!GetParam().message) info.message_cb = nullptr;

    EXPECT_EQ(net_kiv_login(info), nullptr);
    // A window for something that must not happen: a slow machine can only
    // delay a wrong connection past it, never turn a pass into a failure.
    EXPECT_FALSE(command.wait_connections(1, 200ms));
    EXPECT_TRUE(recorder.events().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginWithoutCallback,
                         ::testing::Values(MissingCallbackCase{"NoStatus", false, true},
                                           MissingCallbackCase{"NoMessage", true, false},
                                           MissingCallbackCase{"Neither", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Login, UnreachableCommandPortGivesNullWithoutThreadOrCallback)
{
    CallbackRecorder recorder;
    const size_t threads_before = thread_count();
    EXPECT_EQ(net_kiv_login(login_info(kiv::test::unused_port(), recorder)), nullptr);
    // A window for a stray callback: one that must never come, so a slow
    // machine can only make the check pass more easily. A thread left
    // behind would be counted without it.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(thread_count(), threads_before);
    EXPECT_TRUE(recorder.events().empty());
}

// A network read that got some reply but no usable port leaves the
// notification port 0 (or -1): login waits the whole 3 s for the channel, returns the
// handle, and nothing is reported until logout says -2.
struct UnusableNetworkCase {
    const char* name;
    std::string reply;
    int32_t heartbeat_port;
};

void PrintTo(const UnusableNetworkCase& c, std::ostream* os) { *os << c.name; }

class LoginWithUnusableNetworkReply : public ::testing::TestWithParam<UnusableNetworkCase> {};

TEST_P(LoginWithUnusableNetworkReply, GivesAHandleThatNeverConnects)
{
    ScriptedPeer command({answer_with(GetParam().reply), answer_with(http_reply(200, "status"))});
    CallbackRecorder recorder;

    const auto begin = Clock::now();
    net_kiv_handle* handle = net_kiv_login(login_info(command.port(), recorder));
    const double waited = seconds_since(begin);
    ASSERT_NE(handle, nullptr);
    EXPECT_GT(waited, 2.5);
    EXPECT_LT(waited, 10.0);
    EXPECT_EQ(handle->heartbeat_port, GetParam().heartbeat_port);
    EXPECT_EQ(handle->connected.load(), 0);
    EXPECT_TRUE(recorder.states().empty());

    EXPECT_EQ(net_kiv_logout(handle), 1);
    EXPECT_EQ(recorder.states(), std::vector<int32_t>{NET_KIV_STATE_STOPPED});
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginWithUnusableNetworkReply,
                         ::testing::Values(UnusableNetworkCase{"NotFound", http_reply(404, "", "Not Found"), 0},
                                           UnusableNetworkCase{"BodyNotJson", http_reply(200, "heartbeatPort=5000"), 0},
                                           UnusableNetworkCase{"StatusLineUnreadable", "ICY 200 OK\r\n\r\n", 0},
                                           // The decoder's default for a missing member; the socket
                                           // layer makes it port 65535, where nothing listens here.
                                           UnusableNetworkCase{"NoHeartbeatPort",
                                                               http_reply(200, "{\"commandPort\":80}"), -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole login against a device that works: both requests byte for byte,
// the hardware-status text exactly once on the caller's thread before
// anything else, state 1 and frames on the notification thread, login back
// as soon as the channel is up, logout at once, -2 as its last callback. Reserved
// bytes of the record make no difference.
class LoginToWorkingDevice : public ::testing::TestWithParam<unsigned char> {};

TEST_P(LoginToWorkingDevice, DeliversStatusTextThenChannel)
{
    const std::string hardware_status = "{\"cpu\":\"ok\",\"raw\":\"\0\x01\"}"s;
    const std::string event = "{\"Event\":\"Ready\"}";
    ScriptedPeer notification({{Step::send(notification_frame(event)), Step::read_count(kHeartbeatFrameBytes)}});
    ScriptedPeer command({answer_with(http_reply(200, network_body(notification.port()))),
                          answer_with(http_reply(200, hardware_status))});
    CallbackRecorder recorder;
    net_kiv_login_info info = login_info(command.port(), recorder);
    std::memset(info.reserved, GetParam(), sizeof info.reserved);

    net_kiv_handle* handle = net_kiv_login(info);
    const auto returned_at = Clock::now();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(command.received(0), kNetworkRequest);
    EXPECT_EQ(command.received(1), kHardwareStatusRequest);
    EXPECT_EQ(handle->heartbeat_port, notification.port());
    EXPECT_EQ(handle->connected.load(), 1);

    ASSERT_TRUE(recorder.wait_messages(2, 5s));
    const auto logout_at = Clock::now();
    EXPECT_EQ(net_kiv_logout(handle), 1);
    const auto logged_out_at = Clock::now();
    // Bounds for correctness on a loaded machine; the benchmark measures.
    EXPECT_LT(logged_out_at - logout_at, 2500ms) << "logout waited for the thread's 5 s wait to end";
    // A window for a callback after logout, which must never come: slowness
    // can only hide one, never fail a correct logout.
    std::this_thread::sleep_for(300ms);

    const auto events = recorder.events();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0].kind, CallbackEvent::Kind::Message);
    EXPECT_EQ(events[0].text, hardware_status);
    EXPECT_TRUE(events[0].nul_after_text);
    EXPECT_EQ(events[0].thread, std::this_thread::get_id());
    EXPECT_EQ(events[1].kind, CallbackEvent::Kind::Status);
    EXPECT_EQ(events[1].state, NET_KIV_STATE_CONNECTED);
    EXPECT_LT(returned_at - events[1].at, 1500ms)
        << "login went on waiting for its 3 s window after the channel was up";
    EXPECT_EQ(recorder.messages(), (std::vector<std::string>{hardware_status, event}));
    EXPECT_EQ(recorder.states(), (std::vector<int32_t>{1, -2}));
    EXPECT_EQ(events.back().state, NET_KIV_STATE_STOPPED);
    EXPECT_LE(events.back().at, logged_out_at) << "a callback arrived after logout returned";
    for (const CallbackEvent& e : events) {
        EXPECT_EQ(e.user_data, recorder.user_data());
        if (&e != &events[0]) {
            EXPECT_NE(e.thread, std::this_thread::get_id());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ReservedBytes, LoginToWorkingDevice, ::testing::Values(0x00, 0xA5, 0xFF),
                         [](const auto& info) { return "Filled" + std::to_string(info.param); });

// No usable hardware-status reply: no message from login, the handle as usual.
struct NoStatusTextCase {
    const char* name;
    Script reply;
};

void PrintTo(const NoStatusTextCase& c, std::ostream* os) { *os << c.name; }

class LoginWithoutStatusText : public ::testing::TestWithParam<NoStatusTextCase> {};

TEST_P(LoginWithoutStatusText, MakesNoMessageCallback)
{
    ScriptedPeer notification({{Step::read_count(kHeartbeatFrameBytes)}});
    ScriptedPeer command({answer_with(http_reply(200, network_body(notification.port()))), GetParam().reply});
    CallbackRecorder recorder;

    net_kiv_handle* handle = net_kiv_login(login_info(command.port(), recorder));
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->connected.load(), 1);
    EXPECT_TRUE(recorder.messages().empty());
    EXPECT_EQ(net_kiv_logout(handle), 1);
    EXPECT_EQ(recorder.states(), (std::vector<int32_t>{1, -2}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginWithoutStatusText,
    ::testing::Values(NoStatusTextCase{"EmptyBody", answer_with(http_reply(200, ""))},
                      NoStatusTextCase{"ServerError", answer_with(http_reply(500, "broken", "Internal Server Error"))},
                      NoStatusTextCase{"ClosedWithoutReply", {Step::read_request(), Step::close()}}),
    [](const auto& info) { return std::string(info.param.name); });

// A host whose 32 address bytes hold no NUL: the handle keeps the first 31
// characters, terminated, and nothing past the field is read.
TEST(Login, AddressWithoutNulIsCutAt31Characters)
{
    ScriptedPeer notification({{Step::read_count(kHeartbeatFrameBytes)}});
    ScriptedPeer command(
        {answer_with(http_reply(200, network_body(notification.port()))), answer_with(http_reply(200, "status"))});
    CallbackRecorder recorder;
    net_kiv_login_info info = login_info(command.port(), recorder);
    // Trailing blanks after a dotted address are accepted by the address
    // conversion, so the device is still reached.
    const std::string address = "127.0.0.1" + std::string(22, ' ') + "Z";
    ASSERT_EQ(address.size(), sizeof info.ip);
    std::memcpy(info.ip, address.data(), sizeof info.ip);

    net_kiv_handle* handle = net_kiv_login(info);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(std::string(handle->ip), address.substr(0, 31));
    EXPECT_EQ(command.received(0), kNetworkRequest);
    EXPECT_EQ(net_kiv_logout(handle), 1);
}

int refuse_to_start(pthread_t*, void* (*)(void*), void*) { return EAGAIN; }

// Without its notification thread a handle could neither report nor be
// logged out, so the login fails as a whole and leaves nothing behind
// (the leak checker of the sanitizer builds sees the handle otherwise).
TEST(Login, NotificationThreadThatCannotStartGivesNull)
{
    ScriptedPeer notification({{Step::read_count(kHeartbeatFrameBytes)}});
    ScriptedPeer command(
        {answer_with(http_reply(200, network_body(notification.port()))), answer_with(http_reply(200, "status"))});
    CallbackRecorder recorder;

    EXPECT_EQ(login_with_thread_starter(login_info(command.port(), recorder), refuse_to_start), nullptr);
    // No thread, so no connection can ever come: the window cannot fail a pass.
    EXPECT_FALSE(notification.wait_connections(1, 300ms));
    EXPECT_TRUE(recorder.states().empty());
}

using kiv::transport::Status;

struct BodyCase {
    const char* name;
    std::string reply;
    kiv::transport::Status result;
    std::string body;
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class HardwareStatusFromReply : public ::testing::TestWithParam<BodyCase> {};

TEST_P(HardwareStatusFromReply, TakesTheBodyIntoAnEmptiedText)
{
    std::string body = "left over";
    EXPECT_EQ(hardware_status_from_reply(GetParam().reply, &body), GetParam().result);
    EXPECT_EQ(body, GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HardwareStatusFromReply,
    ::testing::Values(BodyCase{"Body", http_reply(200, "{\"temp\":41}"), Status::Ok, "{\"temp\":41}"},
                      BodyCase{"NotJsonIsKept", http_reply(200, "plain text"), Status::Ok, "plain text"},
                      BodyCase{"NulInBody", "HTTP/1.0 200 OK\r\n\r\na\0b"s, Status::Ok, "a\0b"s},
                      BodyCase{"EmptyBody", http_reply(200, ""), Status::NoBody, ""},
                      BodyCase{"NoBlankLine", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n", Status::NoBody, ""},
                      BodyCase{"Empty", "", Status::NoBody, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HardwareStatusFromReplyTarget, AbsentTextIsMissingOutput)
{
    EXPECT_EQ(hardware_status_from_reply(http_reply(200, "x"), nullptr), Status::MissingOutput);
}

}  // namespace
