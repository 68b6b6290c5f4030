// Windows implementation: the real Winsock 2, with the few helpers the
// transport code shares with POSIX hosts.
#if defined(_WIN32)
#include "platform/socket_layer.h"

namespace kiv::platform {

namespace {

enum class Readiness { Read, Write, ConnectDone };

// Runs select() on one socket and passes on its result. Winsock ignores the first argument, and
// its fd_set is a list of handles, so a large socket value does no harm.
int wait_for(SOCKET s, Readiness wanted, int32_t timeout_ms)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Used for ConnectDone only. A failed connect therefore also counts as ready, and the caller
    // must still find out which of the two happened.
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(s, &failed);
    // Stays zero for a zero or negative time-out, which makes select() look once and return; a
    // null pointer would wait without end.
    timeval limit{};
    if (timeout_ms > 0) {
        // 2500 ms becomes 2 s and 500000 us.
        limit.tv_sec = timeout_ms / 1000;
        limit.tv_usec = (timeout_ms % 1000) * 1000;
    }
    switch (wanted) {
    case Readiness::Read: return ::select(0, &set, nullptr, nullptr, &limit);
    case Readiness::Write: return ::select(0, nullptr, &set, nullptr, &limit);
    // Winsock reports a failed connect in the except set, never as writable.
    case Readiness::ConnectDone: return ::select(0, nullptr, &set, &failed, &limit);
    }
    return SOCKET_ERROR;
}

}  // namespace

SOCKET open_tcp_socket() { return ::socket(AF_INET, SOCK_STREAM, 0); }

void set_timeout_option(SOCKET s, int option, int32_t milliseconds)
{
    // Winsock takes these time-outs as a DWORD of milliseconds, not as a timeval.
    DWORD value = static_cast<DWORD>(milliseconds);
    ::setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value);
}

void set_int_option(SOCKET s, int option, int value)
{
    ::setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value);
}

void set_linger_option(SOCKET s, uint16_t onoff, uint16_t seconds)
{
    linger value{};
    value.l_onoff = onoff;
    value.l_linger = seconds;
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&value), sizeof value);
}

int connect_ipv4(SOCKET s, const sockaddr_in& address)
{
    // Winsock itself reports WSAEISCONN for a repeated connect, so nothing is translated here.
    return ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

int wait_readable(SOCKET s, int32_t timeout_ms) { return wait_for(s, Readiness::Read, timeout_ms); }

int wait_writable(SOCKET s, int32_t timeout_ms) { return wait_for(s, Readiness::Write, timeout_ms); }

int wait_connect_done(SOCKET s, int32_t timeout_ms) { return wait_for(s, Readiness::ConnectDone, timeout_ms); }

// Winsock raises no signal when the peer has closed, so no flag is needed.
int send_bytes(SOCKET s, const char* data, int count) { return ::send(s, data, count, 0); }

int recv_bytes(SOCKET s, char* buffer, int capacity) { return ::recv(s, buffer, capacity, 0); }

int recv_nowait(SOCKET s, char* buffer, int capacity, bool peek)
{
    // A blocking socket has no per-call "don't wait" flag on Windows: receive
    // only what has already arrived.
    u_long available = 0;
    if (::ioctlsocket(s, FIONREAD, &available) == SOCKET_ERROR) return SOCKET_ERROR;
    if (available == 0) {
        WSASetLastError(WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
    // Compared as u_long, so a large count is not narrowed first: with a capacity of 1024, 300
    // waiting bytes give 300 and 5000 give 1024.
    int count = available < static_cast<u_long>(capacity) ? static_cast<int>(available) : capacity;
    return ::recv(s, buffer, count, peek ? MSG_PEEK : 0);
}

int peek_bytes(SOCKET s, char* buffer, int capacity) { return ::recv(s, buffer, capacity, MSG_PEEK); }

}  // namespace kiv::platform
#endif
