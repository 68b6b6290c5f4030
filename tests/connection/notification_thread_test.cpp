// The notification thread against a scripted device in real time. The slow
// cases (heartbeat periods of 5 s) are separate tests so that ctest runs them
// side by side.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "callback_recorder.h"
#include "channel_under_test.h"
#include "failing_allocation.h"
#include "platform/socket_layer.h"
#include "scripted_peer.h"

using namespace std::chrono_literals;
using namespace std::string_literals;
using kiv::test::CallbackEvent;
using kiv::test::CallbackRecorder;
using kiv::test::ChannelUnderTest;
using kiv::test::kHeartbeatFrame;
using kiv::test::kHeartbeatFrameBytes;
using kiv::test::notification_frame;
using kiv::test::Script;
using kiv::test::ScriptedPeer;
using kiv::test::Step;
using Clock = std::chrono::steady_clock;

namespace {

std::string heartbeats(size_t count)
{
    std::string bytes;
    for (size_t i = 0; i < count; ++i) bytes += kHeartbeatFrame;
    return bytes;
}

std::string answer(int sequence) { return "{\"Command\":\"Heartbeat\",\"Seq\":" + std::to_string(sequence) + "}"; }

double seconds_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

std::vector<CallbackEvent> messages_of(const std::vector<CallbackEvent>& events)
{
    std::vector<CallbackEvent> messages;
    for (const CallbackEvent& event : events) {
        if (event.kind == CallbackEvent::Kind::Message) messages.push_back(event);
    }
    return messages;
}

// A frame the peer sends behind the ones a test is about. Frames are handled
// in order, so once it has arrived every byte before it has been handled:
// a frame delivered twice or a state reported too many would have shown by
// then, however slow the machine.
const std::string kLastFrame = "{\"Event\":\"Last\"}";

std::vector<std::string> followed_by_last(std::vector<std::string> bodies)
{
    bodies.push_back(kLastFrame);
    return bodies;
}

const CallbackEvent* first_status(const std::vector<CallbackEvent>& events, int32_t state)
{
    for (const CallbackEvent& event : events) {
        if (event.kind == CallbackEvent::Kind::Status && event.state == state) return &event;
    }
    return nullptr;
}

// A device that answers each of the first four heartbeats at once: the
// heartbeat goes out right after connecting and then every 5 s, each answer is
// delivered, and since every answer resets the count the channel outlives the
// 15 s after which it would otherwise count as lost.
TEST(NotificationThread, AnsweredHeartbeatsEveryFiveSecondsKeepTheChannel)
{
    Script script;
    for (int k = 1; k <= 4; ++k) {
        script.push_back(Step::read_count(kHeartbeatFrameBytes * k));
        script.push_back(Step::send(notification_frame(answer(k))));
    }
    ScriptedPeer peer({script});
    CallbackRecorder recorder;
    ChannelUnderTest channel(peer.port(), recorder);
    ASSERT_TRUE(channel.started());

    ASSERT_TRUE(peer.wait_connections(1, 5s));
    const auto connected_at = Clock::now();
    ASSERT_TRUE(peer.wait_received(
        0, [](const std::string& b) { return b.size() >= kHeartbeatFrameBytes; }, 1s))
        << "no heartbeat right after connecting";
    EXPECT_EQ(peer.received(0), heartbeats(1));

    ASSERT_TRUE(recorder.wait_messages(4, 30s));
    const auto messages = messages_of(recorder.events());
    for (int k = 1; k <= 4; ++k) {
        const CallbackEvent& message = messages[static_cast<size_t>(k - 1)];
        EXPECT_EQ(message.text, answer(k));
        EXPECT_TRUE(message.nul_after_text);
        EXPECT_NE(message.thread, std::this_thread::get_id());
        if (k > 1) {
            // On the clock, whatever the platform's sleep granularity. The
            // answers are timed where the host gets them, so a loaded
            // machine that delays one answer shortens the period before it
            // and lengthens the one after: bounds with room for that, still
            // far from a heartbeat every period boundary missed or doubled.
            double period = seconds_between(messages[static_cast<size_t>(k - 2)].at, message.at);
            EXPECT_GT(period, 4.5) << "heartbeat " << k;
            EXPECT_LT(period, 7.0) << "heartbeat " << k;
        }
    }
    EXPECT_LT(seconds_between(connected_at, messages[0].at), 2.5) << "the first heartbeat waited for a period";
    EXPECT_EQ(peer.received(0), heartbeats(4));
    EXPECT_EQ(recorder.states(), std::vector<int32_t>{NET_KIV_STATE_CONNECTED});
    EXPECT_EQ(channel.handle().connected.load(), 1);
}

// Each frame is delivered once, with exactly its bytes and length, NULs and
// the longest bodies the format allows included.
TEST(NotificationThread, DeliversEachFrameWithItsExactBody)
{
    const std::vector<std::string> bodies = {
        "{\"Event\":\"KeyFrameSaved\",\"Id\":3}",
        "{\"Text\":\"a\0b\"}\0"s,
        "{\"Fill\":\"" + std::string(1016 - 11, 'f') + "\"}",
        "{\"Fill\":\"" + std::string(1024 - 11, 'g') + "\"}",
        "{}",
    };
    ASSERT_EQ(bodies[2].size(), 1016u);
    ASSERT_EQ(bodies[3].size(), 1024u);
    ScriptedPeer peer(
        {{Step::send(notification_frame(bodies[0])), Step::wait(150), Step::send(notification_frame(bodies[1])),
          Step::wait(150), Step::send(notification_frame(bodies[2])), Step::wait(150),
          Step::send(notification_frame(bodies[3])), Step::wait(150),
          Step::send("noise before the magic" + notification_frame(bodies[4])),
          Step::send(notification_frame(kLastFrame))}});
    CallbackRecorder recorder;
    ChannelUnderTest channel(peer.port(), recorder);

    ASSERT_TRUE(recorder.wait_messages(bodies.size() + 1, 10s));
    const auto messages = messages_of(recorder.events());
    ASSERT_EQ(messages.size(), bodies.size() + 1);
    EXPECT_EQ(messages.back().text, kLastFrame);
    EXPECT_EQ(recorder.states(), std::vector<int32_t>{NET_KIV_STATE_CONNECTED});
    for (size_t i = 0; i < bodies.size(); ++i) {
        EXPECT_EQ(messages[i].text, bodies[i]) << "frame " << i;
        EXPECT_TRUE(messages[i].nul_after_text) << "frame " << i;
    }
}

// Every whole frame of a receive is delivered at once: of two frames that
// arrive together the second does not wait for more data.
TEST(NotificationThread, BothFramesOfOneReceiveArriveBeforeAnyFurtherByte)
{
    const std::string a = "{\"Event\":\"A\"}", b = "{\"Event\":\"B\",\"Pose\":[1,2,3]}", c = "{\"Event\":\"C\"}";
    // The peer holds C back until both came: a channel that waited for more
    // data would never deliver B.
    ScriptedPeer peer(
        {{Step::send(notification_frame(a) + notification_frame(b)), Step::hold(), Step::send(notification_frame(c))}});
    CallbackRecorder recorder;
    ChannelUnderTest channel(peer.port(), recorder);

    ASSERT_TRUE(recorder.wait_messages(2, 10s)) << "the second frame waited for more data";
    EXPECT_EQ(recorder.messages(), (std::vector<std::string>{a, b}));
    peer.release();
    ASSERT_TRUE(recorder.wait_messages(3, 5s));
    EXPECT_EQ(recorder.messages(), (std::vector<std::string>{a, b, c}));
}

// A burst larger than the receive buffer, in one write: every frame arrives
// once, in order, and the channel stays up.
TEST(NotificationThread, BurstLargerThanTheBufferArrivesWholeAndInOrder)
{
    std::vector<std::string> bodies;
    std::string burst;
    for (int i = 0; i < 60; ++i) {
        bodies.push_back("{\"Event\":\"Status\",\"Seq\":" + std::to_string(100 + i) + ",\"Ok\":1}");
        burst += notification_frame(bodies.back());
    }
    ASSERT_GT(burst.size(), 2400u);
    ScriptedPeer peer({{Step::send(burst), Step::send(notification_frame(kLastFrame))}});
    CallbackRecorder recorder;
    ChannelUnderTest channel(peer.port(), recorder);

    ASSERT_TRUE(recorder.wait_messages(bodies.size() + 1, 10s));
    EXPECT_EQ(recorder.messages(), followed_by_last(bodies));
    EXPECT_EQ(recorder.states(), std::vector<int32_t>{NET_KIV_STATE_CONNECTED});
}

TEST(NotificationThread, FrameSplitOverReceivesArrivesWithItsLastByte)
{
    const std::string body = "{\"Event\":\"Relocated\",\"Ok\":1}";
    const std::string frame = notification_frame(body);
    // The peer gives each part time to be (wrongly) delivered, then holds
    // the last one until the test has looked: a slow test thread cannot
    // overtake the check.
    ScriptedPeer peer({{Step::send(frame.substr(0, 6)), Step::wait(300), Step::send(frame.substr(6, 12)),
                        Step::wait(300), Step::hold(), Step::send(frame.substr(18))}});
    CallbackRecorder recorder;
    ChannelUnderTest channel(peer.port(), recorder);

    ASSERT_TRUE(peer.wait_held(1, 10s));
    EXPECT_TRUE(recorder.messages().empty()) << "delivered before its last byte";
    peer.release();
    ASSERT_TRUE(recorder.wait_messages(1, 5s));
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{body});
}

// The device ends the connection in an orderly way (the receive gets 0) or
// resets it (the receive fails): state 0, then 1 once reconnected, and the
// new connection gets its heartbeat on its first tick.
struct EndingCase {
    const char* name;
    Script first_connection;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class DeviceEndsConnection : public ::testing::TestWithParam<EndingCase> {};

TEST_P(DeviceEndsConnection, ReportsLossThenReconnects)
{
    ScriptedPeer peer({GetParam().first_connection, {Step::read_count(kHeartbeatFrameBytes)}});
    CallbackRecorder recorder;
    ChannelUnderTest channel(peer.port(), recorder);

    ASSERT_TRUE(recorder.wait_states(3, 15s));
    EXPECT_EQ(recorder.states(), (std::vector<int32_t>{1, 0, 1}));
    ASSERT_TRUE(peer.wait_received(
        1, [](const std::string& b) { return b.size() >= kHeartbeatFrameBytes; }, 2s));
    EXPECT_EQ(peer.received(1), heartbeats(1));
    // State 1 is reported just before the flag is set.
    EXPECT_TRUE(kiv::test::eventually([&] { return channel.handle().connected.load() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceEndsConnection,
    ::testing::Values(EndingCase{"Closed", {Step::read_count(kHeartbeatFrameBytes), Step::close()}},
                      EndingCase{"Reset", {Step::read_count(kHeartbeatFrameBytes), Step::reset()}}),
    [](const auto& info) { return std::string(info.param.name); });

// A device that answers once and then stays silent with the connection open:
// heartbeats go out at 0, 5 and 10 s, and the third period boundary after the
// answer (15 s after connecting) ends the connection.
TEST(NotificationThread, UnansweredHeartbeatsLoseTheChannel)
{
    ScriptedPeer peer({{Step::read_count(kHeartbeatFrameBytes), Step::send(notification_frame(answer(1)))},
                       {Step::read_count(kHeartbeatFrameBytes)}});
    CallbackRecorder recorder;
    ChannelUnderTest channel(peer.port(), recorder);

    ASSERT_TRUE(recorder.wait_states(3, 40s));
    const auto events = recorder.events();
    EXPECT_EQ(recorder.states(), (std::vector<int32_t>{1, 0, 1}));
    ASSERT_EQ(messages_of(events).size(), 1u);
    const CallbackEvent* lost = first_status(events, NET_KIV_STATE_DISCONNECTED);
    ASSERT_NE(lost, nullptr);
    // The loss comes after 15 s of waiting; a loaded machine can only add
    // to that, so the upper bound has room.
    double silence = seconds_between(messages_of(events)[0].at, lost->at);
    EXPECT_GT(silence, 14.5);
    EXPECT_LT(silence, 17.0);
    EXPECT_EQ(peer.received(0), heartbeats(3));
}

// Bytes that can never become a frame stall the channel until the buffer is
// full; the next receive then gets 0 bytes, which is handled as a close. The
// new connection starts with an empty buffer: only its own frame arrives.
struct StallCase {
    const char* name;
    std::string bytes;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class StalledBytes : public ::testing::TestWithParam<StallCase> {};

TEST_P(StalledBytes, FillTheBufferAndEndInAReconnection)
{
    const std::string good = "{\"Event\":\"AfterReconnect\"}";
    ScriptedPeer peer({{Step::send(GetParam().bytes + std::string(1100, 'x'))},
                       {Step::send(notification_frame(good)), Step::send(notification_frame(kLastFrame))}});
    CallbackRecorder recorder;
    ChannelUnderTest channel(peer.port(), recorder);

    ASSERT_TRUE(recorder.wait_messages(2, 15s));
    EXPECT_EQ(recorder.states(), (std::vector<int32_t>{1, 0, 1}));
    EXPECT_EQ(recorder.messages(), followed_by_last({good}));
}

INSTANTIATE_TEST_SUITE_P(Cases, StalledBytes,
                         ::testing::Values(StallCase{"LengthZeros", "QTWX0000"}, StallCase{"LengthLetters", "QTWXabcd"},
                                           StallCase{"Length2000", "QTWX2000"}, StallCase{"Length1025", "QTWX1025"},
                                           StallCase{"NoMagic", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

void KIV_CALL slow_on_message(const char* text, uint32_t length, void* user_data)
{
    CallbackRecorder::on_message(text, length, user_data);
    if (std::string(text, length).find("\"Slow\"") != std::string::npos) std::this_thread::sleep_for(7s);
}

// Time spent in a callback is no waiting time: a 7 s message callback right
// after the second heartbeat passes no period boundary, the answer queued
// behind it still counts, and the third heartbeat goes out 5 s of waiting
// after the second, that is about 12 s later.
TEST(NotificationThread, SevenSecondCallbackKeepsAnAnsweredChannel)
{
    const std::string slow = "{\"Event\":\"Slow\"}";
    ScriptedPeer peer({{Step::read_count(kHeartbeatFrameBytes), Step::send(notification_frame(answer(1))),
                        Step::read_count(2 * kHeartbeatFrameBytes), Step::send(notification_frame(slow)),
                        Step::wait(100), Step::send(notification_frame(answer(2))),
                        Step::read_count(3 * kHeartbeatFrameBytes), Step::send(notification_frame(answer(3)))}});
    CallbackRecorder recorder;
    ChannelUnderTest channel(peer.port(), recorder, slow_on_message);
    auto heartbeats_received = [](size_t n) {
        return [n](const std::string& bytes) { return bytes.size() >= n * kHeartbeatFrameBytes; };
    };

    ASSERT_TRUE(peer.wait_received(0, heartbeats_received(2), 8s));
    const auto second_heartbeat = Clock::now();
    ASSERT_TRUE(peer.wait_received(0, heartbeats_received(3), 20s));
    // A callback counted as waiting would make it about 7 s; the peer may
    // notice the second heartbeat late on a loaded machine, which shortens
    // the gap it sees, so both bounds have room.
    const double gap = seconds_between(second_heartbeat, Clock::now());
    EXPECT_GT(gap, 10.5);
    EXPECT_LT(gap, 15.0);
    ASSERT_TRUE(recorder.wait_messages(4, 2s));
    EXPECT_EQ(recorder.messages(), (std::vector<std::string>{answer(1), slow, answer(2), answer(3)}));
    EXPECT_EQ(recorder.states(), std::vector<int32_t>{NET_KIV_STATE_CONNECTED});
}

// Out of memory for one frame's text drops that frame alone: the frame behind
// it arrives and the channel stays up.
TEST(NotificationThread, FrameWithoutMemoryIsDroppedAndTheChannelGoesOn)
{
    const std::string big = "{\"Fill\":\"" + std::string(1000 - 11, 'm') + "\"}";
    const std::string after = "{\"Event\":\"After\"}";
    ScriptedPeer peer({{Step::hold(), Step::send(notification_frame(big)), Step::wait(300),
                        Step::send(notification_frame(after)), Step::send(notification_frame(kLastFrame))}});
    CallbackRecorder recorder;
    const size_t failed_before = kiv::test::failed_allocations();
    ChannelUnderTest channel(peer.port(), recorder);
    ASSERT_TRUE(channel.started());
    kiv::test::fail_next_allocation(channel.handle().notify_thread, big.size());
    peer.release();

    ASSERT_TRUE(recorder.wait_messages(2, 5s));
    EXPECT_EQ(kiv::test::failed_allocations() - failed_before, 1u);
    EXPECT_EQ(recorder.messages(), followed_by_last({after}));
    EXPECT_EQ(recorder.states(), std::vector<int32_t>{NET_KIV_STATE_CONNECTED});
    EXPECT_EQ(channel.handle().connected.load(), 1);
}

TEST(NotificationThread, LogoutWhileConnectedEndsWithStoppedAndClosesTheSocket)
{
    ScriptedPeer peer({{Step::read_count(kHeartbeatFrameBytes)}});
    CallbackRecorder recorder;
    ChannelUnderTest channel(peer.port(), recorder);
    ASSERT_TRUE(recorder.wait_states(1, 5s));

    // Once the peer has the heartbeat the thread is in (or about to enter)
    // its wait, with the next heartbeat 5 s away: the stop wakes it.
    ASSERT_TRUE(peer.wait_received(
        0, [](const std::string& b) { return b.size() >= kHeartbeatFrameBytes; }, 5s));
    auto waited = channel.stop();
    EXPECT_LT(waited, 2500ms) << "the stop waited for the 5 s heartbeat wait";
    EXPECT_EQ(recorder.states(), (std::vector<int32_t>{1, -2}));
    EXPECT_TRUE(peer.wait_client_close(0, 5s));
    EXPECT_EQ(channel.handle().notify_socket, nullptr);
}

TEST(NotificationThread, LogoutWhileAttemptsAreRefusedReportsOnlyStopped)
{
    CallbackRecorder recorder;
    ChannelUnderTest channel(kiv::test::unused_port(), recorder);
    // A refused attempt leaves nothing to wait for, so this is a bare window:
    // the logout then finds the thread among its attempts. A slow machine
    // only makes fewer attempts in it, and nothing listens, so the flag can
    // never be set whatever the window.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(channel.handle().connected.load(), 0);

    auto waited = channel.stop();
    EXPECT_LT(waited, 6000ms) << "the current attempt lasts one connect window";
    EXPECT_EQ(recorder.states(), std::vector<int32_t>{NET_KIV_STATE_STOPPED});
    EXPECT_TRUE(recorder.messages().empty());
}

// A listener whose accept queue is full: a new connection's handshake is
// dropped until the queue has room again, so a connect attempt stays pending
// for as long as the test likes and then succeeds.
class FullBacklogListener {
public:
    FullBacklogListener()
    {
        listener_ = kiv::platform::open_tcp_socket();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 0);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        blocker_ = kiv::platform::open_tcp_socket();
        ::connect(blocker_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~FullBacklogListener()
    {
        for (SOCKET s : {listener_, blocker_, accepted_blocker_, accepted_}) {
            if (s != INVALID_SOCKET) closesocket(s);
        }
    }
    uint16_t port() const { return port_; }
    // Waits until a connect attempt to the listener is pending: the kernel
    // holds a socket in SYN-SENT towards its port (its handshake dropped for
    // the full queue).
    bool wait_pending_attempt(std::chrono::milliseconds limit) const
    {
        const auto until = Clock::now() + limit;
        while (!attempt_pending()) {
            if (Clock::now() >= until) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    void make_room() { accepted_blocker_ = accept_within(1000); }
    bool accepts_another(int32_t timeout_ms)
    {
        accepted_ = accept_within(timeout_ms);
        return accepted_ != INVALID_SOCKET;
    }

private:
    bool attempt_pending() const
    {
        constexpr const char* kSynSent = "02";
        char remote_port[8];
        std::snprintf(remote_port, sizeof remote_port, ":%04X", port_);
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);  // the heading
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (remote.size() > 5 && remote.compare(remote.size() - 5, 5, remote_port) == 0 && state == kSynSent)
                return true;
        }
        return false;
    }

    SOCKET accept_within(int32_t timeout_ms)
    {
        if (kiv::platform::wait_readable(listener_, timeout_ms) != 1) return INVALID_SOCKET;
        return ::accept(listener_, nullptr, nullptr);
    }

    SOCKET listener_ = INVALID_SOCKET, blocker_ = INVALID_SOCKET;
    SOCKET accepted_blocker_ = INVALID_SOCKET, accepted_ = INVALID_SOCKET;
    uint16_t port_ = 0;
};

// Logout during an attempt that then succeeds: the thread ends when the
// attempt ends and reports -2, never 1.
TEST(NotificationThread, LogoutDuringAnAttemptThatSucceedsNeverReportsConnected)
{
    FullBacklogListener listener;
    CallbackRecorder recorder;
    ChannelUnderTest channel(listener.port(), recorder);
    // A stop before the attempt began would end the thread without one.
    ASSERT_TRUE(listener.wait_pending_attempt(10s)) << "the thread made no connect attempt";

    channel.request_stop();
    listener.make_room();
    channel.join();
    ASSERT_TRUE(listener.accepts_another(3000)) << "the attempt should have connected after all";
    EXPECT_EQ(recorder.states(), std::vector<int32_t>{NET_KIV_STATE_STOPPED});
}

}  // namespace
