// How soon disconnect returns, whatever the stream thread is waiting for: a
// device that keeps a payload coming byte by byte, and the reconnect pause.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "scripted_peer.h"
#include "stream/stream_fixture.h"

namespace kiv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Correctness bounds, each generous for a loaded machine (Wine on busy cores
// among them) and still well short of the wait a wrong stop would sit out.
// The trickling device holds a receive for the 3 s receive wait.
constexpr long long kStopInAReceiveBoundMs = 1500;
// The reconnect pause holds a stop for the rest of its 1000 ms, which the
// test leaves at 900 ms or more.
constexpr long long kStopInThePauseBoundMs = 500;

class StreamStopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { net_kiv_sdk_init(); }

    static long long ms_to_close(OpenStream& stream)
    {
        const auto before = Clock::now();
        EXPECT_EQ(stream.close(), 1);
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
    }

    FrameLog log_;
    net_kiv_handle handle_;
};

TEST_F(StreamStopTest, DisconnectReturnsAtOnceWhileADeviceTricklesAPayload)
{
    // A few bytes of the payload, then the device holds the rest: the stream
    // thread waits in a receive that only its 3 s wait would end, and
    // disconnect must cut it short.
    Script trickle{Step::read_until("\r\n\r\n"), Step::send(wire_frame(5, 5) + wire_header(NET_KIV_MAX_PAYLOAD - 1))};
    for (int i = 0; i < 3; ++i) trickle.push_back(Step::send("x"));
    trickle.push_back(Step::hold());
    ScriptedPeer peer({trickle});
    fill_loopback_handle(handle_, peer.port(), &log_);
    OpenStream stream(&handle_, 1, FrameLog::callback);
    ASSERT_TRUE(log_.wait_frames(1, 10s));
    ASSERT_TRUE(peer.wait_held(1, 10s));

    EXPECT_LT(ms_to_close(stream), kStopInAReceiveBoundMs);
    EXPECT_EQ(log_.size(), 1u);
}

TEST_F(StreamStopTest, DisconnectEndsTheReconnectPause)
{
    // Every connection ends right after the request: the thread finds no
    // frame, says "Bye" and pauses 1000 ms before the next attempt.
    ScriptedPeer peer({{Step::read_until("\r\n\r\n"), Step::shutdown_write()}});
    fill_loopback_handle(handle_, peer.port(), &log_);
    OpenStream stream(&handle_, 1, FrameLog::callback);
    ASSERT_TRUE(peer.wait_connections(1, 10s));
    ASSERT_TRUE(peer.wait_received(
        0, [](const std::string& b) { return b == stream_request(1) + "Bye"; }, 5s));
    std::this_thread::sleep_for(100ms);  // well inside the pause

    EXPECT_LT(ms_to_close(stream), kStopInThePauseBoundMs);
    EXPECT_EQ(peer.connections(), 1u);
}

}  // namespace
}  // namespace kiv::test
