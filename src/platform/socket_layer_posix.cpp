// POSIX implementation of the socket layer with Winsock semantics.
#if !defined(_WIN32)
#include "platform/socket_layer.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/deadline.h"

namespace {

using kiv::platform::Clock;
using kiv::platform::remaining_ms;

thread_local int last_error = 0;

int wsa_code(int error)
{
    switch (error) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case EACCES: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
    // Winsock reports a non-blocking connect in progress as WSAEWOULDBLOCK.
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED: return WSAECONNABORTED;
    case EPIPE:
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH:
    case EHOSTDOWN: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
    }
}

// Records errno for WSAGetLastError() when a call failed, and passes its result on.
int record(int result)
{
    last_error = result < 0 ? wsa_code(errno) : 0;
    return result < 0 ? SOCKET_ERROR : result;
}

// poll() on one descriptor until `deadline` (none: without bound). A signal
// interrupting the wait does not end it: the wait goes on with what is left,
// since hosts with timer signals (profilers, runtimes, toolkits) would
// otherwise see every slow device fail.
int poll_until(pollfd& entry, bool bounded, Clock::time_point deadline)
{
    for (;;) {
        const int result = ::poll(&entry, 1, bounded ? remaining_ms(deadline) : -1);
        if (result >= 0 || errno != EINTR) return result;
    }
}

int wait_for(SOCKET s, short events, int32_t timeout_ms)
{
    if (s < 0) {
        last_error = WSAENOTSOCK;
        return SOCKET_ERROR;
    }
    pollfd entry{};
    entry.fd = s;
    entry.events = events;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    int result = poll_until(entry, true, deadline);
    if (result < 0) return record(result);
    last_error = 0;
    if (result == 0) return 0;
    if (entry.revents & POLLNVAL) {
        last_error = WSAENOTSOCK;
        return SOCKET_ERROR;
    }
    // An error or hang-up makes the socket "ready" as select() reports it:
    // the following call then returns the error or the end of the stream.
    return 1;
}

// The socket's own time-out for blocking calls (SO_RCVTIMEO / SO_SNDTIMEO);
// zero when there is none.
std::chrono::milliseconds socket_timeout(SOCKET s, int option)
{
    timeval value{};
    socklen_t size = sizeof value;
    if (::getsockopt(s, SOL_SOCKET, option, &value, &size) != 0) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(static_cast<int64_t>(value.tv_sec) * 1000 + value.tv_usec / 1000);
}

// A blocking send or receive. A signal interrupts such a call even under
// SA_RESTART once the socket has a time-out; the call then goes on as a
// readiness wait for what is left of that time-out followed by a call that
// does not block, so neither the signal nor its repetition changes the result
// or stretches the time-out. `call(flags)` makes the system call.
template <typename Call>
int blocking_transfer(SOCKET s, int timeout_option, short events, Call call)
{
    const auto started = Clock::now();
    ssize_t result = call(0);
    if (result >= 0 || errno != EINTR) return record(static_cast<int>(result));
    const auto timeout = socket_timeout(s, timeout_option);
    const bool bounded = timeout.count() > 0;
    const auto deadline = started + timeout;
    for (;;) {
        pollfd entry{};
        entry.fd = s;
        entry.events = events;
        const int ready = poll_until(entry, bounded, deadline);
        if (ready < 0) return record(ready);
        if (ready == 0) {
            // As the blocking call reports its time-out.
            errno = EWOULDBLOCK;
            return record(-1);
        }
        result = call(MSG_DONTWAIT);
        if (result >= 0) return record(static_cast<int>(result));
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return record(-1);
        if (bounded && remaining_ms(deadline) == 0) {
            errno = EWOULDBLOCK;
            return record(-1);
        }
    }
}

// A call that does not block, repeated when a signal came first.
template <typename Call>
int restarted(Call call)
{
    for (;;) {
        const ssize_t result = call();
        if (result >= 0 || errno != EINTR) return record(static_cast<int>(result));
    }
}

}  // namespace

int WSAStartup(uint16_t version, WSADATA* data)
{
    if (data) {
        data->wVersion = version;
        data->wHighVersion = MAKEWORD(2, 2);
    }
    return 0;
}

int WSACleanup() { return 0; }

int WSAGetLastError() { return last_error; }

void WSASetLastError(int error) { last_error = error; }

int closesocket(SOCKET s)
{
    // Linux releases the descriptor even when a signal interrupts close():
    // repeating it could close a descriptor another thread just opened.
    const int result = ::close(s);
    return result != 0 && errno == EINTR ? record(0) : record(result);
}

int ioctlsocket(SOCKET s, long command, u_long* argument)
{
    if (command != FIONBIO || !argument) {
        last_error = WSAEINVAL;
        return SOCKET_ERROR;
    }
    int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0) return record(flags);
    flags = *argument ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return record(::fcntl(s, F_SETFL, flags) < 0 ? -1 : 0);
}

void Sleep(uint32_t milliseconds)
{
    timespec wanted{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&wanted, &wanted) != 0 && errno == EINTR) {}
}

namespace kiv::platform {

SOCKET open_tcp_socket()
{
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    record(s);
    return s < 0 ? INVALID_SOCKET : s;
}

void set_timeout_option(SOCKET s, int option, int32_t milliseconds)
{
    timeval value{};
    if (milliseconds > 0) {
        value.tv_sec = milliseconds / 1000;
        value.tv_usec = (milliseconds % 1000) * 1000;
    }
    record(::setsockopt(s, SOL_SOCKET, option, &value, sizeof value));
}

void set_int_option(SOCKET s, int option, int value)
{
    record(::setsockopt(s, SOL_SOCKET, option, &value, sizeof value));
}

void set_linger_option(SOCKET s, uint16_t onoff, uint16_t seconds)
{
    linger value{};
    value.l_onoff = onoff;
    value.l_linger = seconds;
    record(::setsockopt(s, SOL_SOCKET, SO_LINGER, &value, sizeof value));
}

int connect_ipv4(SOCKET s, const sockaddr_in& address)
{
    int result = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (result == 0) {
        // Linux answers a repeated connect on a socket whose connection has
        // just completed with success once; Winsock says WSAEISCONN, which is
        // what the connect loop looks for.
        last_error = WSAEISCONN;
        return 0;
    }
    // An interrupted connect goes on in the background, as one in progress
    // does: the caller's wait and repeated connect see it complete.
    if (errno == EINTR) errno = EINPROGRESS;
    return record(result);
}

int wait_readable(SOCKET s, int32_t timeout_ms) { return wait_for(s, POLLIN, timeout_ms); }

int wait_writable(SOCKET s, int32_t timeout_ms) { return wait_for(s, POLLOUT, timeout_ms); }

// poll() reports a failed connect as an error on the write wait already.
int wait_connect_done(SOCKET s, int32_t timeout_ms) { return wait_for(s, POLLOUT, timeout_ms); }

int send_bytes(SOCKET s, const char* data, int count)
{
    return blocking_transfer(s, SO_SNDTIMEO, POLLOUT, [&](int flags) {
        return ::send(s, data, static_cast<size_t>(count), MSG_NOSIGNAL | flags);
    });
}

int recv_bytes(SOCKET s, char* buffer, int capacity)
{
    return blocking_transfer(s, SO_RCVTIMEO, POLLIN,
                             [&](int flags) { return ::recv(s, buffer, static_cast<size_t>(capacity), flags); });
}

int recv_nowait(SOCKET s, char* buffer, int capacity, bool peek)
{
    const int flags = MSG_DONTWAIT | (peek ? MSG_PEEK : 0);
    return restarted([&] { return ::recv(s, buffer, static_cast<size_t>(capacity), flags); });
}

int peek_bytes(SOCKET s, char* buffer, int capacity)
{
    return blocking_transfer(s, SO_RCVTIMEO, POLLIN, [&](int flags) {
        return ::recv(s, buffer, static_cast<size_t>(capacity), MSG_PEEK | flags);
    });
}

}  // namespace kiv::platform
#endif
