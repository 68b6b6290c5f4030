// The wake event against a connected loopback pair, in real time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/socket_layer.h"
#include "platform/wake_event.h"

using namespace std::chrono_literals;
using kiv::platform::WakeEvent;
using kiv::platform::WakeResult;
using Clock = std::chrono::steady_clock;

namespace {

// Two ends of one loopback TCP connection, made with the socket layer.
class LoopbackPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        SOCKET listener = kiv::platform::open_tcp_socket();
        ASSERT_NE(listener, INVALID_SOCKET);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        socklen_t length = sizeof address;
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        local_ = kiv::platform::open_tcp_socket();
        ASSERT_EQ(::connect(local_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        remote_ = ::accept(listener, nullptr, nullptr);
        closesocket(listener);
        ASSERT_NE(remote_, INVALID_SOCKET);
    }
    void TearDown() override
    {
        if (local_ != INVALID_SOCKET) closesocket(local_);
        if (remote_ != INVALID_SOCKET) closesocket(remote_);
        WSACleanup();
    }
    void send_from_remote(const char* bytes)
    {
        ASSERT_GT(kiv::platform::send_bytes(remote_, bytes, static_cast<int>(std::strlen(bytes))), 0);
    }

    SOCKET local_ = INVALID_SOCKET;
    SOCKET remote_ = INVALID_SOCKET;
    WakeEvent event_;
};

// "At once" against the 5 s waits of these tests: a bound a loaded machine
// (two busy cores, a sanitizer) keeps, far from the wait it tells apart.
constexpr auto kAtOnce = 2500ms;

std::chrono::milliseconds since(Clock::time_point begin)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
}

TEST_F(LoopbackPair, MadeWithItsSystemObject) { EXPECT_TRUE(event_.valid()); }

TEST_F(LoopbackPair, SignalFromAnotherThreadEndsAWaitAtOnce)
{
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        event_.signal();
    });
    const auto begin = Clock::now();
    EXPECT_EQ(event_.wait_readable(local_, 5000), WakeResult::Woken);
    EXPECT_LT(since(begin), kAtOnce);
    stopper.join();
}

TEST_F(LoopbackPair, SignalEndsASleepAtOnce)
{
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        event_.signal();
    });
    const auto begin = Clock::now();
    EXPECT_EQ(event_.sleep(5000), WakeResult::Woken);
    EXPECT_LT(since(begin), kAtOnce);
    stopper.join();
}

// Latched: every later wait returns at once, and the signal wins over bytes
// that are waiting too.
TEST_F(LoopbackPair, SignalStaysGivenAndWinsOverBytes)
{
    event_.signal();
    event_.signal();
    send_from_remote("x");
    // The byte is there before the waits below, which must not see it.
    ASSERT_GT(kiv::platform::wait_readable(local_, 5000), 0);
    const auto begin = Clock::now();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(event_.wait_readable(local_, 5000), WakeResult::Woken);
    EXPECT_EQ(event_.sleep(5000), WakeResult::Woken);
    EXPECT_TRUE(event_.signaled());
    EXPECT_LT(since(begin), kAtOnce);
}

TEST_F(LoopbackPair, BytesArrivingDuringTheWaitMakeItReadable)
{
    std::thread sender([&] {
        std::this_thread::sleep_for(100ms);
        kiv::platform::send_bytes(remote_, "abc", 3);
    });
    const auto begin = Clock::now();
    EXPECT_EQ(event_.wait_readable(local_, 5000), WakeResult::Readable);
    EXPECT_LT(since(begin), kAtOnce);
    sender.join();
    char buffer[8] = {};
    EXPECT_EQ(kiv::platform::recv_bytes(local_, buffer, sizeof buffer), 3);
}

TEST_F(LoopbackPair, BytesAlreadyThereAreSeenWithoutWaiting)
{
    send_from_remote("abc");
    ASSERT_EQ(event_.wait_readable(local_, 5000), WakeResult::Readable);
    EXPECT_EQ(event_.wait_readable(local_, 0), WakeResult::Readable);
    // Still there for a second look: the wait takes nothing from the socket.
    EXPECT_EQ(event_.wait_readable(local_, 0), WakeResult::Readable);
}

TEST_F(LoopbackPair, PeerClosingMakesItReadableAndTheReceiveGetsTheEnd)
{
    closesocket(remote_);
    remote_ = INVALID_SOCKET;
    EXPECT_EQ(event_.wait_readable(local_, 2000), WakeResult::Readable);
    char buffer[8];
    EXPECT_EQ(kiv::platform::recv_bytes(local_, buffer, sizeof buffer), 0);
}

TEST_F(LoopbackPair, NothingHappeningTimesOutAfterTheTimeGiven)
{
    auto begin = Clock::now();
    EXPECT_EQ(event_.wait_readable(local_, 150), WakeResult::TimedOut);
    EXPECT_GE(since(begin), 145ms);
    EXPECT_LT(since(begin), kAtOnce);
    begin = Clock::now();
    EXPECT_EQ(event_.sleep(150), WakeResult::TimedOut);
    EXPECT_GE(since(begin), 145ms);
    EXPECT_EQ(event_.wait_readable(local_, 0), WakeResult::TimedOut);
}

// The rest of the library works on blocking sockets: after a wait a receive
// with nothing to read waits for its time-out instead of failing at once
// (the error it then reports differs between the platforms).
TEST_F(LoopbackPair, SocketIsBlockingAfterAWait)
{
    EXPECT_EQ(event_.wait_readable(local_, 20), WakeResult::TimedOut);
    send_from_remote("x");
    EXPECT_EQ(event_.wait_readable(local_, 2000), WakeResult::Readable);
    char buffer[8];
    EXPECT_EQ(kiv::platform::recv_bytes(local_, buffer, sizeof buffer), 1);

    kiv::platform::set_timeout_option(local_, SO_RCVTIMEO, 300);
    const auto begin = Clock::now();
    EXPECT_EQ(kiv::platform::recv_bytes(local_, buffer, sizeof buffer), SOCKET_ERROR);
    EXPECT_GE(since(begin), 250ms);
}

TEST_F(LoopbackPair, ClosedSocketFails)
{
    closesocket(local_);
    const SOCKET closed = local_;
    local_ = INVALID_SOCKET;
    EXPECT_EQ(event_.wait_readable(closed, 1000), WakeResult::Failed);
}

}  // namespace
