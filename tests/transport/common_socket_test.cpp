/*
 * Checks a TCP client socket against scripted peers on the loopback interface: connecting within a
 * time window, sending, receiving, peeking, waiting and closing. In the usual test a ScriptedPeer
 * gets a list of steps, a CCommonSocket connects to its port, and both the results of the calls
 * and what the peer saw are compared. The public members m_socket, m_addr and m_timeout are read
 * directly to see the state behind a result. Time limits are checked between a lower bound just
 * under the expected duration and an upper bound with room for a slow machine.
 */
#include "transport/common_socket.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "scripted_peer.h"

using namespace kiv::transport;

using kiv::test::ScriptedPeer;
using kiv::test::Step;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Taken from the steady clock, so a change of the system time during a test cannot push a duration
// out of its bounds.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

#if defined(_WIN32)
// Asks for the socket type, a harmless query that fails on a handle that is not an open socket. It
// tells that the value is in use, not by whom.
bool descriptor_open(SOCKET s)
{
    int type = 0;
    int length = sizeof type;
    return ::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0;
}
#else
// Reading the descriptor flags changes nothing and fails on a number that is not open.
bool descriptor_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }
#endif

}  // namespace

TEST(CommonSocket, ConstructionOpensNothing)
{
    CCommonSocket socket(3000);
    EXPECT_EQ(socket.m_timeout, 3000);
    EXPECT_EQ(socket.m_socket, INVALID_SOCKET);
    // The comparison covers the whole structure, including the padding bytes of sockaddr_in, so
    // the constructor has to clear all of it and not just family, port and address.
    const sockaddr_in zero{};
    EXPECT_EQ(0, std::memcmp(&socket.m_addr, &zero, sizeof zero));
}

TEST(CommonSocket, ConnectsToListeningPortAndMovesBytes)
{
    // The peer answers after it has read five bytes. Once "world" is here, "hello" has been read
    // in full, so received(0) below needs no wait.
    ScriptedPeer peer({{Step::read_count(5), Step::send("world")}});
    CCommonSocket socket(3000);
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.port()));
    EXPECT_NE(socket.m_socket, INVALID_SOCKET);
    EXPECT_EQ(socket.m_addr.sin_family, AF_INET);
    // The port is stored in network byte order and has to be turned back before it is compared.
    EXPECT_EQ(ntohs(socket.m_addr.sin_port), peer.port());
    EXPECT_EQ(socket.m_addr.sin_addr.s_addr, inet_addr("127.0.0.1"));

    ASSERT_TRUE(socket.Send("hello", 5));
    // One byte more than the reply: the last zero ends the text for the string comparison.
    char reply[6] = {};
    ASSERT_TRUE(socket.ReceiveAll(reply, 5));
    EXPECT_STREQ(reply, "world");
    EXPECT_EQ(peer.received(0), "hello");
}

TEST(CommonSocket, ConnectedSocketIsBlocking)
{
    // A peer that neither sends nor closes leaves the connection open with nothing to read, which
    // the peek on Windows depends on.
    ScriptedPeer peer({{Step::wait(5000)}});
    CCommonSocket socket(3000);
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.port()));
#if defined(_WIN32)
    // Winsock cannot report the mode. A peek with nothing to read tells: a
    // non-blocking socket fails at once with WSAEWOULDBLOCK, a blocking one
    // waits for its receive time-out.
    DWORD limit_ms = 200;
    ::setsockopt(socket.m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit_ms), sizeof limit_ms);
    char byte = 0;
    EXPECT_EQ(::recv(socket.m_socket, &byte, 1, MSG_PEEK), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
#else
    // A failing fcntl returns -1, which has all bits set, so the check fails in that case too.
    EXPECT_EQ(::fcntl(socket.m_socket, F_GETFL) & O_NONBLOCK, 0);
#endif
}

TEST(CommonSocket, RefusedPortCostsTheWholeWindow)
{
    // The loopback interface refuses a closed port at once. More than 2.8 s of the 3 s window
    // therefore shows that the call went on trying instead of giving up on the first refusal.
    CCommonSocket socket(3000);
    auto start = Clock::now();
    EXPECT_FALSE(socket.Connect("127.0.0.1", kiv::test::unused_port()));
    double elapsed = seconds_since(start);
    EXPECT_GT(elapsed, 2.8);
    EXPECT_LT(elapsed, 5.0);
    EXPECT_EQ(socket.m_socket, INVALID_SOCKET);
}

TEST(CommonSocket, TextThatIsNotADottedAddressFailsAfterTheWindow)
{
    // A text that cannot be converted to an address is not reported early: the call still takes
    // its window, here 300 ms, and the lower bound allows 50 ms less.
    CCommonSocket socket(300);
    auto start = Clock::now();
    EXPECT_FALSE(socket.Connect("device.local", 80));
    EXPECT_GT(seconds_since(start), 0.25);
    EXPECT_EQ(socket.m_socket, INVALID_SOCKET);
}

TEST(CommonSocket, TimeoutBelowTenMillisecondsAllowsNoFurtherAttempt)
{
    // A time-out of 9 ms is under the ten of the test's name, so one refused attempt ends the
    // call.
    CCommonSocket refused(9);
    auto start = Clock::now();
    EXPECT_FALSE(refused.Connect("127.0.0.1", kiv::test::unused_port()));
    EXPECT_LT(seconds_since(start), 1.5) << "waited for a connect window";
    EXPECT_EQ(refused.m_socket, INVALID_SOCKET);

    // Against a listener only an immediately completed first connect counts;
    // either way the call returns at once.
    ScriptedPeer peer({{Step::wait(2000)}});
    CCommonSocket quick(5);
    start = Clock::now();
    bool connected = quick.Connect("127.0.0.1", peer.port());
    EXPECT_LT(seconds_since(start), 1.5) << "waited for a connect window";
    // Both outcomes are accepted, but result and member have to agree: true goes with an open
    // socket, false with INVALID_SOCKET.
    EXPECT_EQ(connected, quick.m_socket != INVALID_SOCKET);
}

TEST(CommonSocket, ListenerAppearingLateInTheWindowIsConnected)
{
    // Bound at once but listening only after a second: the first attempts are
    // refused, a later one in the window connects.
    SOCKET late = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind picks a free one, and getsockname writes that number back into the
    // same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(late, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(late, reinterpret_cast<sockaddr*>(&address), &length);
    // From here to the join the checks are EXPECT, not ASSERT: leaving the test early would
    // destroy a thread that can still be joined, which ends the process.
    std::thread late_listener([late] {
        std::this_thread::sleep_for(1s);
        ::listen(late, 4);
    });
    CCommonSocket socket(3000);
    auto start = Clock::now();
    EXPECT_TRUE(socket.Connect("127.0.0.1", ntohs(address.sin_port)));
    double elapsed = seconds_since(start);
    // The thread starts its second slightly before the clock is read, hence 0.9 and not 1.0.
    EXPECT_GT(elapsed, 0.9);
    EXPECT_LT(elapsed, 3.5) << "within the 3 s window, as soon as the listener is there";
    // Joined before the socket is closed, so that listen cannot run on a closed descriptor.
    late_listener.join();
    closesocket(late);
}

TEST(CommonSocket, ConnectOnConnectedObjectReconnects)
{
    ScriptedPeer peer({{Step::wait(5000)}});
    CCommonSocket socket(3000);
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.port()));
    // The second call has to close the first connection itself. The peer then sees connection 0
    // closed and connection 1 still open.
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(peer.wait_connections(2, 2s));
    EXPECT_TRUE(peer.wait_client_close(0, 2s));
    EXPECT_FALSE(peer.closed_by_client(1));
}

TEST(CommonSocket, ZeroAndNegativeCountsNeedNoSocket)
{
    // A closed object makes every platform call fail, so success here shows
    // that no call was made.
    CCommonSocket closed(3000);
    char buffer[4] = {};
    EXPECT_TRUE(closed.Send("x", 0));
    EXPECT_TRUE(closed.ReceiveAll(buffer, 0));
    // A count of zero succeeds, as nothing is left to move. A negative count is an error, though
    // it makes no platform call either.
    EXPECT_FALSE(closed.Send("x", -1));
    EXPECT_FALSE(closed.ReceiveAll(buffer, -1));
    // One byte does need the socket, and fails on the closed object: this contrast gives the zero
    // cases their meaning.
    EXPECT_FALSE(closed.Send("x", 1));
    EXPECT_FALSE(closed.ReceiveAll(buffer, 1));
    EXPECT_FALSE(closed.Receive(buffer, 1));
}

TEST(CommonSocket, NegativeSendCountSendsNothing)
{
    ScriptedPeer peer({{Step::wait(3000)}});
    CCommonSocket socket(3000);
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.port()));
    EXPECT_FALSE(socket.Send("abc", -3));
    // A marker: TCP keeps the order, so a byte sent by the refused call would arrive ahead of the
    // z.
    ASSERT_TRUE(socket.Send("z", 1));
    // A successful Send tells that the kernel took the byte, not that the peer has read it, so the
    // test waits for the peer.
    ASSERT_TRUE(peer.wait_received(
        0, [](const std::string& s) { return !s.empty(); }, 2s));
    EXPECT_EQ(peer.received(0), "z");
}

TEST(CommonSocket, ReceiveIsTrueOnFewerBytesThanCapacity)
{
    ScriptedPeer peer({{Step::send("abc"), Step::wait(3000)}});
    CCommonSocket socket(3000);
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.port()));
    // Receive gives no count, so the zeroed buffer is what shows where the three bytes end.
    char buffer[100] = {};
    EXPECT_TRUE(socket.Receive(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "abc");
}

TEST(CommonSocket, ReceiveWithoutCapacityTakesNothing)
{
    // Bytes are waiting, so a receive that ignored the capacity would write
    // them into the area.
    ScriptedPeer peer({{Step::send(std::string(100, 'd')), Step::wait(3000)}});
    CCommonSocket socket(300);
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(socket.WaitReadable());
    // Converted to an unsigned size, -1 or -100 would become a huge length, so the refusal has to
    // come before the platform call.
    for (int32_t capacity : {0, -1, -100}) {
        SCOPED_TRACE(capacity);
        char area[256];
        // The filler differs from the peer's bytes, so a single byte written anywhere in the area
        // shows.
        std::memset(area, 'G', sizeof area);
        EXPECT_FALSE(socket.Receive(area, capacity));
        EXPECT_EQ(std::string(area, sizeof area), std::string(sizeof area, 'G'));
    }
    // All 100 bytes are still there, so the refused calls neither wrote nor used up anything.
    char buffer[101] = {};
    EXPECT_TRUE(socket.ReceiveAll(buffer, 100));
    EXPECT_EQ(std::string(buffer), std::string(100, 'd'));
}

TEST(CommonSocket, ReceiveAllWaitsAcrossSeveralSends)
{
    // The pauses make the six bytes arrive in three parts of two, so a single platform receive
    // would usually return too few.
    ScriptedPeer peer({{Step::send("ab"), Step::wait(100), Step::send("cd"), Step::wait(100), Step::send("ef")}});
    CCommonSocket socket(3000);
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.port()));
    char buffer[7] = {};
    EXPECT_TRUE(socket.ReceiveAll(buffer, 6));
    EXPECT_STREQ(buffer, "abcdef");
}

TEST(CommonSocket, PeerClosingEarlyFailsReceiveAllButKeepsTheBytes)
{
    ScriptedPeer peer({{Step::send("abc"), Step::close()}});
    CCommonSocket socket(3000);
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.port()));
    char buffer[11] = {};
    // Ten bytes are asked for and three come before the end. The call fails, but what arrived
    // stays in the caller's buffer.
    EXPECT_FALSE(socket.ReceiveAll(buffer, 10));
    EXPECT_STREQ(buffer, "abc");
    // A failed receive leaves the socket to its owner.
    EXPECT_NE(socket.m_socket, INVALID_SOCKET);
    // At the end of the stream a plain Receive is false as well, even though the connection ended
    // in good order.
    EXPECT_FALSE(socket.Receive(buffer, 1));
}

TEST(CommonSocket, LooksAndTakesInAnyMixGiveTheBytesOnceAndInOrder)
{
    ScriptedPeer peer({{Step::send("abcdef"), Step::wait(200), Step::send("ghij"), Step::wait(3000)}});
    CCommonSocket socket(3000);
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.port()));
    char buffer[16] = {};
    // A look leaves its bytes in place, so the next look starts at the same 'a' and returns six
    // bytes, not the remaining three.
    ASSERT_EQ(socket.Peek(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    ASSERT_EQ(socket.Peek(buffer, sizeof buffer), 6) << "the second send is 200 ms away";
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    // Takes two of the six bytes; the next look then finds four, and after the 'c' is taken "def"
    // is left.
    ASSERT_TRUE(socket.ReceiveAll(buffer, 2));
    EXPECT_EQ(std::string(buffer, 2), "ab");
    ASSERT_EQ(socket.Peek(buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "cdef");
    ASSERT_TRUE(socket.Receive(buffer, 1));
    EXPECT_EQ(buffer[0], 'c');
    // Runs past what the look saw and waits for the rest.
    std::memset(buffer, 0, sizeof buffer);
    // Seven bytes are the remaining "def" and the "ghij" that the peer sends after its pause.
    ASSERT_TRUE(socket.ReceiveAll(buffer, 7));
    EXPECT_STREQ(buffer, "defghij");
}

TEST(CommonSocket, ClosingAfterALookEndsTheConnectionWithoutAReset)
{
    // Bytes looked at and handed out still sit in the kernel's buffer until
    // taken; closing over unread bytes would reset the connection.
    ScriptedPeer peer({{Step::send("HTTP/1.0 200 OK\r\n"), Step::wait(3000)}});
    CCommonSocket socket(3000);
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.port()));
    char line[32] = {};
    ASSERT_EQ(socket.Peek(line, sizeof line), 17);
    // Takes the same 17 bytes the look returned, which leaves the kernel's buffer empty for the
    // close.
    ASSERT_TRUE(socket.ReceiveAll(line, 17));
    socket.Close();
    ASSERT_TRUE(peer.wait_client_close(0, 2000ms));
    EXPECT_FALSE(peer.reset_by_client(0));
}

TEST(CommonSocket, SilentPeerFailsReceiveAfterTheTimeout)
{
    ScriptedPeer peer({{Step::wait(5000)}});
    CCommonSocket socket(300);
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.port()));
    char buffer[4];
    auto start = Clock::now();
    EXPECT_FALSE(socket.ReceiveAll(buffer, 4));
    double elapsed = seconds_since(start);
    EXPECT_GT(elapsed, 0.25);
    EXPECT_LT(elapsed, 2.0);
    // Running out of time does not close the socket; that is left to its owner.
    EXPECT_NE(socket.m_socket, INVALID_SOCKET);
}

TEST(CommonSocket, WaitsReportReadiness)
{
    ScriptedPeer peer({{Step::wait(300), Step::send("x"), Step::wait(3000)}});
    // The first wait for data ends after about 100 ms, well before the peer sends at 300 ms.
    CCommonSocket socket(100);
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.port()));
    EXPECT_TRUE(socket.WaitWritable());
    EXPECT_FALSE(socket.WaitReadable());
    // The waits read the member when they are called, so the new limit holds for the connection
    // already open.
    socket.m_timeout = 2000;
    EXPECT_TRUE(socket.WaitReadable());
    socket.Close();
    EXPECT_FALSE(socket.WaitReadable());
    EXPECT_FALSE(socket.WaitWritable());
}

TEST(CommonSocket, CloseTwiceClosesOnce)
{
    ScriptedPeer peer({{Step::wait(3000)}});
    CCommonSocket socket(3000);
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(peer.wait_connections(1, 2s));  // the peer's accept takes no descriptor from here on
    // Kept because Close overwrites the member, and the reuse check below needs the old number.
    const SOCKET number = socket.m_socket;
    EXPECT_TRUE(socket.Close());
    EXPECT_EQ(socket.m_socket, INVALID_SOCKET);
#if defined(_WIN32)
    // Winsock may hand the freed handle value to the next socket; a second
    // close must not touch that socket, whichever value it got.
    SOCKET reused = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(reused, INVALID_SOCKET);
    (void)number;
    EXPECT_TRUE(socket.Close());
    EXPECT_TRUE(descriptor_open(reused));
    ::closesocket(reused);
#else
    // The freed descriptor number is reused at once; a second close must not touch it.
    int reused = ::open("/dev/null", O_RDONLY);
    // POSIX hands out the lowest free number. It equals the old one as long as no other thread
    // opens a descriptor in between, which is why the test waited for the accept.
    ASSERT_EQ(reused, number);
    EXPECT_TRUE(socket.Close());
    EXPECT_TRUE(descriptor_open(reused));
    ::close(reused);
#endif
}

TEST(CommonSocket, DestructorClosesTheConnection)
{
    ScriptedPeer peer({{Step::wait(5000)}});
    {
        // The inner scope ends the object while the peer is still there to see the close.
        CCommonSocket socket(3000);
        ASSERT_TRUE(socket.Connect("127.0.0.1", peer.port()));
    }
    EXPECT_TRUE(peer.wait_client_close(0, 2s));
}

#if !defined(_WIN32)
// A POSIX trap only: select() cannot take descriptors of 1024 and more.
TEST(CommonSocket, DescriptorNumbersAbove1024Work)
{
    rlimit limit{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
    if (limit.rlim_cur < 2048) {
        // A process may raise its soft limit up to the hard limit, so 2048 is cut to that where it
        // is lower.
        limit.rlim_cur = std::min<rlim_t>(2048, limit.rlim_max);
        ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &limit));
    }
    if (limit.rlim_cur < 1200) GTEST_SKIP() << "descriptor limit too low to test";
    // New descriptors take the lowest free number, so once the fillers have passed 1100 the
    // sockets opened next get higher numbers. The limit of 1200 leaves room for them.
    std::vector<int> fillers;
    while (fillers.empty() || fillers.back() < 1100) fillers.push_back(::open("/dev/null", O_RDONLY));

    ScriptedPeer peer({{Step::read_count(4), Step::send("pong")}});
    CCommonSocket socket(3000);
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.port()));
    EXPECT_GT(socket.m_socket, 1024);
    EXPECT_TRUE(socket.Send("ping", 4));
    char reply[5] = {};
    EXPECT_TRUE(socket.ReceiveAll(reply, 4));
    EXPECT_STREQ(reply, "pong");
    // Closes the fillers, while the raised limit stays in force for the rest of the process.
    for (int fd : fillers) ::close(fd);
}
#endif

TEST(CommonSocket, SendingToAClosedPeerFailsWithoutKillingTheProcess)
{
    ScriptedPeer peer({{Step::close()}});
    CCommonSocket socket(3000);
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(peer.wait_connections(1, 2s));
    // The peer's close has arrived once the socket reads as readable (its end).
    ASSERT_TRUE(socket.WaitReadable()) << "the peer's close never arrived";
    std::string chunk(65536, 'x');
    bool failed = false;
    // The first send after the peer's close may still succeed, because the reset comes back later.
    // The loop offers up to 100 times 64 KiB, about 6.5 MB, and stops at the first failure.
    for (int i = 0; i < 100 && !failed; ++i) failed = !socket.Send(chunk.data(), static_cast<int32_t>(chunk.size()));
    // On POSIX a send to a reset connection raises SIGPIPE, which by default ends the process, so
    // reaching this line is part of the test.
    EXPECT_TRUE(failed);
}
