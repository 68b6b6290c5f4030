// Opening and closing streams: argument checks, the bound on disconnect, and
// streams whose thread or payload buffer cannot be had.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "scripted_peer.h"
#include "stream/stream_fixture.h"
#include "stream/stream_open.h"
#include "stream/stream_thread.h"

using namespace kiv::stream;

namespace kiv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough for the first connection attempt (after its 1000 ms pause).
constexpr auto kFirstAttempt = 2500ms;

class StreamOpenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { net_kiv_sdk_init(); }

    ScriptedPeer peer_{{{Step::read_until("\r\n\r\n"), Step::send(wire_frame(4)), Step::wait(30000)}}};
    FrameLog log_;
    net_kiv_handle handle_;

    void SetUp() override { fill_loopback_handle(handle_, peer_.port(), &log_); }
};

TEST_F(StreamOpenTest, NullHandleOrCallbackGivesNullAndNoConnection)
{
    EXPECT_EQ(net_kiv_stream_connect(nullptr, 1, FrameLog::callback), nullptr);
    EXPECT_EQ(net_kiv_stream_connect(&handle_, 1, nullptr), nullptr);
    EXPECT_EQ(net_kiv_stream_connect(nullptr, 1, nullptr), nullptr);
    // Nothing was opened, so no connection can ever come: a window slowness
    // cannot fail.
    EXPECT_FALSE(peer_.wait_connections(1, kFirstAttempt));
}

TEST_F(StreamOpenTest, DisconnectOfNullIsOne) { EXPECT_EQ(net_kiv_stream_disconnect(nullptr), 1); }

TEST_F(StreamOpenTest, ConnectReturnsBeforeAnyConnection)
{
    OpenStream stream(&handle_, 3, FrameLog::callback);
    ASSERT_NE(stream.get(), nullptr);
    EXPECT_EQ(peer_.connections(), 0u) << "the first attempt comes after a pause";
    ASSERT_TRUE(log_.wait_frames(1, 10s));
    EXPECT_EQ(log_.frames()[0].channel, 3);
    EXPECT_EQ(stream.close(), 1);
}

int refuse_thread(pthread_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST_F(StreamOpenTest, ThreadThatCannotStartLeavesARecordThatClosesWithoutJoining)
{
    net_kiv_stream* stream = kiv::stream::stream_open(&handle_, 1, FrameLog::callback, refuse_thread);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->running.load(), 0);
    // A join of the never-started thread would hang or crash here.
    EXPECT_EQ(net_kiv_stream_disconnect(stream), 1);
    // No thread ran, so no connection can ever come: a window slowness cannot fail.
    EXPECT_FALSE(peer_.wait_connections(1, 200ms));
}

std::unique_ptr<unsigned char[]> no_memory() { return nullptr; }

void* stream_without_buffer(void* record)
{
    kiv::stream::run_stream(*static_cast<net_kiv_stream*>(record), no_memory);
    return nullptr;
}

int start_without_buffer(pthread_t* thread, void* (*)(void*), void* record)
{
    return pthread_create(thread, nullptr, stream_without_buffer, record);
}

TEST_F(StreamOpenTest, StreamWithoutPayloadBufferDeliversNothingAndDisconnects)
{
    net_kiv_stream* stream = kiv::stream::stream_open(&handle_, 1, FrameLog::callback, start_without_buffer);
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(peer_.wait_connections(1, kFirstAttempt));
    EXPECT_EQ(log_.size(), 0u);
    EXPECT_EQ(net_kiv_stream_disconnect(stream), 1);
}

// --- Disconnect of a stream whose device is never reachable --------------

class StreamUnreachableDeviceTest : public ::testing::TestWithParam<int> {};

TEST_P(StreamUnreachableDeviceTest, DisconnectReturnsOneWithinAboutFourSeconds)
{
    FrameLog log;
    net_kiv_handle handle;
    fill_loopback_handle(handle, unused_port(), &log);
    net_kiv_stream* stream = net_kiv_stream_connect(&handle, 1, FrameLog::callback);
    ASSERT_NE(stream, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));

    const auto before = Clock::now();
    EXPECT_EQ(net_kiv_stream_disconnect(stream), 1);
    // The rest of a 1000 ms pause plus a 3000 ms connect window at most.
    EXPECT_LT(Clock::now() - before, 6s);
    EXPECT_EQ(log.size(), 0u);
}

// At once (in the pause), inside the first connect window, and inside the second.
INSTANTIATE_TEST_SUITE_P(DisconnectAfterMs, StreamUnreachableDeviceTest, ::testing::Values(0, 1500, 4500));

}  // namespace
}  // namespace kiv::test
