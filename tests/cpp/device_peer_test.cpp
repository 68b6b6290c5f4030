// kiv::Device against scripted command and notification ports: the error
// kinds, requests that are not sent, the growing configuration read, and the
// handlers of a login.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include <kiv/kiv.hpp>

#include "scripted_peer.h"

using namespace std::chrono_literals;
using kiv::test::http_reply;
using kiv::test::Script;
using kiv::test::ScriptedPeer;
using kiv::test::Step;

namespace {

// Drives kiv::Device over loopback connections to peers that play back fixed replies, so a test
// settles what the client receives and can then examine what it sent. The two builders below make
// the replies, and PeerDevice chains them into a login followed by the test's own replies. Each
// command request takes a connection of its own, so counting connections counts requests. Many
// tests lean on that to show that a refused call never reached the port, or that a read was
// repeated.
std::string network_body(int heartbeat_port)
{
    // Only heartbeatPort varies. commandPort stays 80 whatever port the peer listens on, and the
    // tests still count later requests at the peer, so they rely on the port passed to login being
    // the one kept in use.
    return "{\"ipaddr\":\"127.0.0.1\",\"submask\":\"255.0.0.0\",\"gateway\":\"127.0.0.1\","
           "\"macaddr\":\"02:00:00:00:00:01\",\"heartbeatPort\":" +
           std::to_string(heartbeat_port) + ",\"commandPort\":80,\"udpPort\":9000}";
}

// One script serves one connection: read the request, reply, close. With an empty reply nothing is
// sent before the close, which is how the closed_without_reply case is made.
Script answer_with(const std::string& reply) { return {Step::read_request(), Step::send(reply), Step::close()}; }

// Login hands this body to the message handler unchanged, so the event test compares against the
// same constant.
const std::string kHardwareStatus = "{\"Temperature\":41}";

// A device whose notification port takes the heartbeat and keeps the
// channel, and whose command port answers login's two reads, then `replies`
// (the last one to every further connection).
struct PeerDevice {
    // With no replies of its own, the list ends at the hardware status, and that answer then
    // serves any further connection.
    explicit PeerDevice(std::vector<std::string> replies)
        : notification({Script{Step::read_until("QTWX0023")}}), command(scripts(notification.port(), replies))
    {}

    // Static because it runs in the member initialiser list, before command exists; the
    // notification port comes in as an argument for that reason.
    static std::vector<Script> scripts(uint16_t notification_port, const std::vector<std::string>& replies)
    {
        // The order is login's own: the network record first, since it names the notification
        // port, then the hardware status. Swapping them would hand login the wrong body for each
        // read.
        std::vector<Script> list{answer_with(http_reply(200, network_body(notification_port))),
                                 answer_with(http_reply(200, kHardwareStatus))};
        for (const std::string& reply : replies) list.push_back(answer_with(reply));
        return list;
    }

    // Connections of the command port after login's two.
    size_t requests() const { return command.connections() - 2; }
    // Index 0 is the first request after login, which is connection 2 of the peer. Valid only once
    // login has made its two connections, as for requests().
    std::string request(size_t i) const { return command.received(i + 2); }

    kiv::Device login(kiv::StateHandler states = {}, kiv::MessageHandler messages = {})
    {
        // The handlers are called while login is still running, so whatever they capture must
        // exist before this call and outlive the returned Device.
        kiv::Result<kiv::Device> device = kiv::Device::login("127.0.0.1", command.port(), states, messages);
        // ASSERT macros return void and cannot be used in a function that returns a value, so the
        // failure is recorded without leaving.
        if (!device) ADD_FAILURE() << device.error().message();
        return std::move(device).value();
    }

    // Declared first, so it is built before both peers and destroyed after them. A Device from
    // login is a local declared after the PeerDevice, so it goes away before any of these members.
    kiv::Library library;
    // Must stay above command: members are initialised in declaration order, and command's scripts
    // already contain this peer's port.
    ScriptedPeer notification;
    ScriptedPeer command;
};

TEST(CppLogin, NoDeviceSaysWhereItLooked)
{
    // Nothing listens on this port, so the failure is one of connecting and not of reading a
    // reply.
    const uint16_t port = kiv::test::unused_port();
    kiv::Result<kiv::Device> device = kiv::Device::login("127.0.0.1", port);
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().kind, kiv::Errc::NoDevice);
    EXPECT_STREQ(device.error().call, "net_kiv_login");
    EXPECT_NE(device.error().message().find("127.0.0.1:" + std::to_string(port)), std::string::npos);
}

TEST(CppLogin, AnAddressThatIsNoHostNameIsNotSent)
{
    // The third string has an explicit length of 11 (nine characters, a NUL and an x); read as a C
    // string it would be a valid 127.0.0.1. The last one is 254 characters, one more than the
    // longest DNS name of 253.
    for (const std::string& ip :
         {std::string(), std::string("bad host!"), std::string("127.0.0.1\0x", 11), std::string(254, 'a')}) {
        // Port 1 is within range, which leaves the address as the only reason to refuse.
        kiv::Result<kiv::Device> device = kiv::Device::login(ip, 1);
        ASSERT_FALSE(device);
        EXPECT_EQ(device.error().kind, kiv::Errc::NotComposed) << device.error().message();
    }
}

TEST(CppLogin, APortOutsideTheTcpRangeIsNotSent)
{
    // 0 and 65536 lie just outside the two ends of the range. The port has to be checked as an
    // int: cut to 16 bits, -1 would become the valid port 65535 and 65536 would become 0.
    for (int port : {0, -1, 65536}) {
        kiv::Result<kiv::Device> device = kiv::Device::login("127.0.0.1", port);
        ASSERT_FALSE(device);
        EXPECT_EQ(device.error().kind, kiv::Errc::NotComposed) << port;
        EXPECT_NE(device.error().message().find("the port must be 1 to 65535"), std::string::npos);
    }
}

// A name that does not resolve fails as such, before the library is asked
// for anything: the command port given is a listening peer that sees no
// connection.
TEST(CppLogin, AHostNameThatDoesNotResolveIsItsOwnError)
{
    ScriptedPeer command({answer_with(http_reply(200, network_body(1)))});
    // The .invalid top-level domain is reserved and never resolves, so the test does not depend on
    // the network it runs in.
    kiv::Result<kiv::Device> device = kiv::Device::login("kiv-device.invalid", command.port());
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().kind, kiv::Errc::UnknownHost);
    EXPECT_STREQ(device.error().call, "net_kiv_login");
    EXPECT_NE(device.error().message().find("kiv-device.invalid"), std::string::npos);
    EXPECT_EQ(command.connections(), 0u);
}

// The library takes the resolved address: the Device reports it, and the
// URL limit counts it rather than the name.
TEST(CppLogin, AHostNameLogsInToItsAddress)
{
    PeerDevice peer({http_reply(200, "{}")});
    // Calls Device::login directly because PeerDevice::login passes a numeric address, and the
    // name lookup is what is tested here.
    kiv::Result<kiv::Device> device = kiv::Device::login("localhost", peer.command.port());
    ASSERT_TRUE(device) << device.error().message();
    EXPECT_EQ(device->ip(), "127.0.0.1");
    EXPECT_TRUE(device->connected());
}

// The notification channel never comes up: with a time-out login fails and
// leaves nothing running; without one the Device is handed out.
TEST(CppLogin, ChannelThatDoesNotConnectFailsOnlyWithATimeOut)
{
    // The network read succeeds but names a port without a listener, so only the notification
    // channel can fail.
    const uint16_t dead = kiv::test::unused_port();
    // The 404 answers the hardware status of the first login and, being the last script, both
    // reads of the second. Neither read's refusal stops a login that has no time-out.
    ScriptedPeer command({answer_with(http_reply(200, network_body(dead))), answer_with(http_reply(404, ""))});
    std::vector<kiv::State> states;
    std::mutex mutex;
    kiv::LoginOptions options;
    options.port = command.port();
    options.timeout = 300ms;
    // The captured vector and mutex are declared before the options and both Devices, so they
    // outlive every call of this handler. The lock is needed because the handler may run on
    // another thread than the test.
    options.on_state = [&](kiv::State s) {
        std::lock_guard<std::mutex> lock(mutex);
        states.push_back(s);
    };
    kiv::Result<kiv::Device> failed = kiv::Device::login(options);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, kiv::Errc::NotConnected);
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_FALSE(states.empty());
        // Stopped as the last state shows that the failed login shut its channel down. The states
        // before it are left open, since the number of connection attempts depends on timing.
        EXPECT_EQ(states.back(), kiv::State::Stopped);
    }

    // A time-out of zero means not waiting for the channel at all, so the same dead port now gives
    // a Device that is simply not connected.
    options.timeout = 0ms;
    options.on_state = {};
    kiv::Result<kiv::Device> accepted = kiv::Device::login(options);
    ASSERT_TRUE(accepted) << accepted.error().message();
    EXPECT_FALSE(accepted->connected());
}

// Lambdas with captures as handlers: the hardware status arrives during
// login, Stopped during the destructor, nothing after it.
TEST(CppLogin, HandlersSeeTheWholeLoginAndNothingAfterTheDestructor)
{
    PeerDevice peer({});
    std::mutex mutex;
    std::vector<std::string> events;
    // Set only after the inner block has ended, so calls made inside the destructor, such as the
    // one for Stopped, do not count as late. It is atomic because handlers may read it from
    // another thread.
    std::atomic<bool> destroyed{false};
    std::atomic<int> late{0};
    {
        // The Device lives in an inner block so that its destructor runs at a known point, while
        // the captured locals are still alive.
        kiv::Device device = peer.login(
            [&](kiv::State state) {
                if (destroyed) ++late;
                std::lock_guard<std::mutex> lock(mutex);
                events.push_back(std::string("state ") + kiv::to_string(state));
            },
            [&](std::string_view text) {
                if (destroyed) ++late;
                std::lock_guard<std::mutex> lock(mutex);
                events.push_back("message " + std::string(text));
            });
        EXPECT_TRUE(device.connected());
        EXPECT_EQ(device.health().connections, 1u);
        // The hardware status read during login counts as a message, so the counter is already 1
        // without anything sent over the notification channel.
        EXPECT_EQ(device.health().messages, 1u);
        // A default time_point stands for no message yet, so any other value shows that the time
        // was recorded.
        EXPECT_NE(device.health().last_message, std::chrono::steady_clock::time_point{});
    }
    destroyed = true;
    // A window for a late call that must never come: slowness can only hide
    // one, never fail a correct destructor.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(late.load(), 0);
    std::lock_guard<std::mutex> lock(mutex);
    // An ASSERT, because the three indexed reads below need exactly this many entries.
    ASSERT_EQ(events.size(), 3u);
    // The hardware status comes over the command port and is delivered before the channel is
    // reported as connected, so the message precedes the first state.
    EXPECT_EQ(events[0], "message " + kHardwareStatus);
    EXPECT_EQ(events[1], "state connected");
    EXPECT_EQ(events[2], "state stopped");
}

TEST(CppLogin, AHandlerThatThrowsIsCountedAndTheLoginGoesOn)
{
    PeerDevice peer({});
    // One handler throws a std::exception type and the other a plain int, so catching
    // std::exception alone would not be enough to pass.
    kiv::Device device =
        peer.login([](kiv::State) { throw std::runtime_error("host fault"); }, [](std::string_view) { throw 7; });
    EXPECT_TRUE(device.connected());
    // One error from the hardware status and one from Connected. The Device is still open here, so
    // the Stopped call has not added a third.
    EXPECT_EQ(device.health().handler_errors, 2u);
}

struct ReplyCase {
    const char* name;
    std::string reply;  // empty: the peer closes without a reply
    kiv::Errc kind;
    // The HTTP status when one was read, -1 when the reply has no readable status line, and 0 when
    // there was no reply at all.
    int result;
};

// GoogleTest finds this overload by argument-dependent lookup; without it, a failing case would be
// printed as raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class CppReadReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(CppReadReply, GivesItsKindWithTheLibraryResult)
{
    const ReplyCase& c = GetParam();
    PeerDevice peer({c.reply});
    kiv::Device device = peer.login();
    kiv::Result<kiv::Lens> lens = device.get_lens(1);
    ASSERT_FALSE(lens);
    EXPECT_EQ(lens.error().kind, c.kind);
    EXPECT_EQ(lens.error().result, c.result);
    EXPECT_STREQ(lens.error().call, "net_kiv_get_cfg_lens");
    // rfind with position 0 can only match at the start, so this is a starts-with test. It also
    // shows that the lens index travels as the Camera parameter.
    EXPECT_EQ(peer.request(0).rfind("GET /Config/lens?Camera=1 HTTP/1.0\r\n", 0), 0u);
}

// The body_not_json case keeps result 200 and still fails, so a caller must go by the kind: the
// result alone does not tell success from an unreadable body.
INSTANTIATE_TEST_SUITE_P(Replies, CppReadReply,
                         ::testing::Values(ReplyCase{"status_404", http_reply(404, "{\"errCode\":404}", "Not Found"),
                                                     kiv::Errc::DeviceStatus, 404},
                                           ReplyCase{"body_not_json", http_reply(200, "lens"), kiv::Errc::Unreadable,
                                                     200},
                                           ReplyCase{"no_status_line", "garbage\r\n\r\n", kiv::Errc::Unreadable, -1},
                                           ReplyCase{"closed_without_reply", "", kiv::Errc::NoExchange, 0}),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// Requests the library would not send are refused before any traffic.
TEST(CppDevice, RequestsThatCannotBeComposedSendNothing)
{
    PeerDevice peer({http_reply(200, "{}")});
    kiv::Device device = peer.login();

    kiv::Extrinsic matrix{};
    matrix.matrix[1][2] = std::nanf("");
    // A call that wrongly succeeds adds nothing here, so the size check below catches it and also
    // guards the fixed indices 0 and 2.
    std::vector<kiv::Error> errors;
    if (auto r = device.relocate(matrix); !r) errors.push_back(r.error());
    // NaN and infinity are tried separately because a test for one does not cover the other: NaN
    // fails every comparison, while infinity compares as a very large number.
    matrix.matrix[1][2] = INFINITY;
    if (auto r = device.relocate(matrix); !r) errors.push_back(r.error());
    // The cast gets a number past the enum's type, so the range has to be checked at run time.
    if (auto r = device.algorithm_control(0, static_cast<kiv::Action>(4)); !r) errors.push_back(r.error());
    if (auto r = device.get_cfg("/Config/" + std::string(600, 'x')); !r) errors.push_back(r.error());
    if (auto r = device.get_cfg(""); !r) errors.push_back(r.error());
    if (auto r = device.set_cfg("/Config/custom", ""); !r) errors.push_back(r.error());
    // Five bytes with a NUL in the middle. Passed on as a C string this would end after the first
    // {} and look like a valid body, so it is refused rather than cut short.
    if (auto r = device.set_cfg("/Config/custom", std::string("{}\0{}", 5)); !r) errors.push_back(r.error());
    ASSERT_EQ(errors.size(), 7u);
    for (const kiv::Error& error : errors) EXPECT_EQ(error.kind, kiv::Errc::NotComposed) << error.message();
    EXPECT_STREQ(errors[0].call, "net_kiv_relocation");
    EXPECT_STREQ(errors[2].call, "net_kiv_algorithm_control");
    // Zero requests shows that the refusals were made locally and not by the peer, which would
    // have answered 200.
    EXPECT_EQ(peer.requests(), 0u);
}

TEST(CppDevice, ConfigurationReadGrowsUntilTheBodyFits)
{
    // The body is 70011 bytes: 70000 for the filler and 11 for the JSON around it. That is more
    // than 65536, so the second buffer is too small as well.
    const std::string body = "{\"blob\":\"" + std::string(70000, 'b') + "\"}";
    // The last script repeats, so each of the three attempts gets the same body.
    PeerDevice peer({http_reply(200, body)});
    kiv::Device device = peer.login();
    kiv::Result<std::string> text = device.get_cfg("/Config/blob");
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, body);
    // 4 KiB, 64 KiB, then 1 MiB holds it.
    EXPECT_EQ(peer.requests(), 3u);
    EXPECT_EQ(peer.request(0).rfind("GET /Config/blob HTTP/1.1\r\n", 0), 0u);
}

// A NUL inside the body stays; only NUL bytes at its end are taken for the
// buffer's own zeros.
TEST(CppDevice, ConfigurationReadKeepsBytesUpToTheLastNonNul)
{
    // The explicit length of 11 keeps the bytes after the embedded NUL; without it the string
    // would end at the x.
    const std::string body("{\"a\":\"x\0y\"}", 11);
    // The three NUL bytes at the end are sent but are missing from the value, so a body that
    // really ends in NUL does not come back whole.
    PeerDevice peer({http_reply(200, body + std::string(3, '\0'))});
    kiv::Device device = peer.login();
    kiv::Result<std::string> text = device.get_cfg("/Config/a");
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, body);
}

TEST(CppDevice, ConfigurationReadBeyondTheLimitIsTooLarge)
{
    // One byte over the limit and then exactly at it: 4001 fails and 4000 passes, so the limit is
    // inclusive. The bodies are not JSON, which a raw read does not mind.
    PeerDevice peer({http_reply(200, std::string(4001, 'x')), http_reply(200, std::string(4000, 'x'))});
    kiv::Device device = peer.login();
    kiv::Result<std::string> cut = device.get_cfg("/Config/big", 4000);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, kiv::Errc::TooLarge);
    kiv::Result<std::string> fits = device.get_cfg("/Config/big", 4000);
    ASSERT_TRUE(fits) << fits.error().message();
    EXPECT_EQ(fits->size(), 4000u);
    // One request per read: a limit of 4000 is below the first 4 KiB step, so there is no larger
    // buffer to try.
    EXPECT_EQ(peer.requests(), 2u);
}

TEST(CppDevice, ConfigurationWriteCarriesTheErrCode)
{
    // The replies are used in order, one per write: a refusal, a success and a body without an
    // errCode.
    PeerDevice peer(
        {http_reply(200, "{\"errCode\":403}"), http_reply(200, "{\"errCode\":200}"), http_reply(200, "ok")});
    kiv::Device device = peer.login();
    kiv::Result<void> refused = device.set_cfg("/Config/custom", "{\"a\":1}");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, kiv::Errc::DeviceStatus);
    // 403 comes from the body; the HTTP status of this reply was 200.
    EXPECT_EQ(refused.error().status(), 403);
    EXPECT_TRUE(device.set_cfg("/Config/custom", "{\"a\":1}").ok());
    kiv::Result<void> unreadable = device.set_cfg("/Config/custom", "{\"a\":1}");
    ASSERT_FALSE(unreadable);
    // A write needs an errCode to know its outcome, so the body "ok" is an error even though the
    // HTTP status is 200.
    EXPECT_EQ(unreadable.error().kind, kiv::Errc::NoExchange);
}

// One rule for a reply whose body is {"errCode":N}, N other than 200: a read
// and a write both fail with DeviceStatus N (what the HTTP status says is
// not handed over by the library); any other body is a read's value.
struct CfgReplyCase {
    const char* name;
    std::string reply;
    int refused;  // the errCode both calls report; 0: the read gives the body
};

void PrintTo(const CfgReplyCase& c, std::ostream* os) { *os << c.name; }

class CppCfgReply : public ::testing::TestWithParam<CfgReplyCase> {};

TEST_P(CppCfgReply, ReadAndWriteAgreeOnARefusal)
{
    const CfgReplyCase& c = GetParam();
    // A single reply is enough for both calls, since the last script also serves the write's
    // connection.
    PeerDevice peer({c.reply});
    kiv::Device device = peer.login();
    kiv::Result<std::string> read = device.get_cfg("/Config/never-written");
    kiv::Result<void> written = device.set_cfg("/Config/never-written", "{\"a\":1}");
    if (c.refused == 0) {
        ASSERT_TRUE(read) << read.error().message();
        // The expected value is cut from the raw reply after the blank line that ends the headers,
        // so the body must come back byte for byte.
        EXPECT_EQ(*read, c.reply.substr(c.reply.find("\r\n\r\n") + 4));
        // In these cases only the read is judged; the write is made, but its outcome is not
        // checked.
        return;
    }
    ASSERT_FALSE(read) << *read;
    ASSERT_FALSE(written);
    // Pointers let both errors go through the same checks without copying them; the two Results
    // stay alive for the whole loop.
    for (const kiv::Error* error : {&read.error(), &written.error()}) {
        EXPECT_EQ(error->kind, kiv::Errc::DeviceStatus);
        EXPECT_EQ(error->status(), c.refused);
        EXPECT_EQ(error->summary(), "the device answered errCode " + std::to_string(c.refused));
    }
    EXPECT_NE(read.error().message().find("/Config/never-written"), std::string::npos);
}

// The spaced case shows that letter case, blanks and a final newline do not hide a refusal. In
// value_with_an_errcode a second member, mode, makes the body an ordinary value despite its 404.
INSTANTIATE_TEST_SUITE_P(
    Replies, CppCfgReply,
    ::testing::Values(CfgReplyCase{"not_found", http_reply(404, "{\"errCode\":404}", "Not Found"), 404},
                      CfgReplyCase{"refused_with_200", http_reply(200, "{\"errCode\":403}"), 403},
                      CfgReplyCase{"spaced", http_reply(500, "{ \"errcode\" : 500 }\n", "Error"), 500},
                      CfgReplyCase{"success_code", http_reply(200, "{\"errCode\":200}"), 0},
                      CfgReplyCase{"value_with_an_errcode", http_reply(200, "{\"errCode\":404,\"mode\":1}"), 0}),
    [](const ::testing::TestParamInfo<CfgReplyCase>& info) { return std::string(info.param.name); });

TEST(CppDevice, AClosedOrMovedFromDeviceRefusesEveryCall)
{
    PeerDevice peer({http_reply(200, "{}")});
    kiv::Device device = peer.login();
    kiv::Device moved = std::move(device);
    EXPECT_TRUE(moved.is_open());
    // Using the moved-from Device is deliberate: it must behave as closed and answer calls with an
    // error.
    EXPECT_FALSE(device.is_open());
    EXPECT_EQ(device.get_smart().error().kind, kiv::Errc::Closed);
    moved.close();
    // The second close must do nothing, so closing explicitly does not clash with the destructor.
    moved.close();
    EXPECT_EQ(moved.state(), kiv::State::Stopped);
    EXPECT_EQ(moved.add_key_frame().error().kind, kiv::Errc::Closed);
    EXPECT_EQ(moved.open_stream(0, kiv::Queue{}).error().kind, kiv::Errc::Closed);
    EXPECT_EQ(peer.requests(), 0u);
}

// One stream per channel, at most kMaxStreamsPerDevice of them, all closed
// by the Device's close.
TEST(CppDevice, StreamsAreBoundedPerDevice)
{
    // After login the command port answers 404 to everything, and the opens below succeed all the
    // same, so open_stream does not depend on the device agreeing.
    PeerDevice peer({http_reply(404, "")});
    kiv::Device device = peer.login();
    std::vector<kiv::Stream> streams;
    for (int channel = 0; channel < static_cast<int>(kiv::kMaxStreamsPerDevice); ++channel) {
        kiv::Result<kiv::Stream> stream = device.open_stream(channel, kiv::Queue{});
        ASSERT_TRUE(stream) << stream.error().message();
        streams.push_back(std::move(stream).value());
    }
    // The Device is full here as well, so this fixes the order of the checks: a channel already in
    // use is reported before the limit. Channel 3 must be among those opened, which needs a limit
    // of at least 4.
    EXPECT_EQ(device.open_stream(3, kiv::Queue{}).error().kind, kiv::Errc::ChannelInUse);
    EXPECT_EQ(device.open_stream(99, kiv::Queue{}).error().kind, kiv::Errc::TooManyStreams);
    // An empty handler is refused ahead of the limit, so the caller learns of the mistake even
    // when no stream is free.
    EXPECT_EQ(device.open_stream(99, kiv::Stream::Handler{}).error().kind, kiv::Errc::NotComposed);
    // Destroying a Stream gives its place back, so channel 99 can be opened now where it was
    // refused two calls earlier.
    streams.pop_back();
    EXPECT_TRUE(device.open_stream(99, [](const kiv::FrameView&) {}));
    device.close();
    // The Stream objects outlive the close of their Device and can still be asked; they just
    // report that they are closed.
    for (const kiv::Stream& stream : streams) EXPECT_FALSE(stream.is_open());
}

}  // namespace
