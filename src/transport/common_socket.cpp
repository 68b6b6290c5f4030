#include "transport/common_socket.h"

#include <algorithm>
#include <cstring>

#include "platform/deadline.h"

namespace kiv::transport {

using platform::wait_readable;
using platform::wait_writable;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int32_t kAttemptSlotMs = 10;
constexpr int kReceiveBufferBytes = 0x80000;
constexpr uint16_t kLingerSeconds = 4;

void set_blocking(SOCKET s, bool blocking)
{
    u_long non_blocking = blocking ? 0 : 1;
    ioctlsocket(s, FIONBIO, &non_blocking);
}

bool would_block() { return WSAGetLastError() == WSAEWOULDBLOCK; }

}  // namespace

CCommonSocket::CCommonSocket(int32_t timeout_ms) : m_timeout(timeout_ms), m_socket(INVALID_SOCKET)
{
    std::memset(&m_addr, 0, sizeof m_addr);
}

CCommonSocket::~CCommonSocket() { Close(); }

bool CCommonSocket::Create()
{
    m_socket = platform::open_tcp_socket();
    if (m_socket == INVALID_SOCKET) return false;
    platform::set_timeout_option(m_socket, SO_RCVTIMEO, m_timeout);
    platform::set_timeout_option(m_socket, SO_SNDTIMEO, m_timeout);
    platform::set_int_option(m_socket, SO_RCVBUF, kReceiveBufferBytes);
    platform::set_linger_option(m_socket, 1, kLingerSeconds);
    return true;
}

bool CCommonSocket::Close()
{
    if (m_socket != INVALID_SOCKET) {
        // Bytes a look saw are still in the kernel's buffer, and closing over
        // unread bytes turns the close into a reset: they are taken first.
        m_handed_out = m_seen_size;
        settle_seen();
        closesocket(m_socket);
        m_socket = INVALID_SOCKET;
    }
    m_seen_size = 0;
    m_handed_out = 0;
    return true;
}

bool CCommonSocket::Connect(const char* address, uint16_t port)
{
    Close();
    if (!Create()) return false;
    set_blocking(m_socket, false);

    std::memset(&m_addr, 0, sizeof m_addr);
    m_addr.sin_family = AF_INET;
    m_addr.sin_port = htons(port);
    m_addr.sin_addr.s_addr = inet_addr(address ? address : "");

    bool connected = platform::connect_ipv4(m_socket, m_addr) != SOCKET_ERROR;
    // Each further attempt owns a 10 ms slot. Instead of sleeping the slot
    // away blind, it waits within the slot for the connection to complete and
    // then asks; a failed attempt still uses up its whole slot, so the window
    // stays m_timeout long for a refused or unreachable peer.
    const int32_t attempts = m_timeout / kAttemptSlotMs;
    for (int32_t attempt = 0; !connected && attempt < attempts; ++attempt) {
        const auto slot_end = Clock::now() + std::chrono::milliseconds(kAttemptSlotMs);
        // On loopback the handshake has mostly completed by the time the
        // first connect returns: the first slot asks before it waits, which
        // spares the readiness wait (a wineserver round trip under Wine, and
        // after an idle spell there sometimes several milliseconds).
        connected = attempt == 0 && connect_reported();
        if (connected) break;
        platform::wait_connect_done(m_socket, kAttemptSlotMs);
        connected = connect_reported();
        if (!connected) platform::sleep_until(slot_end);
    }
    if (!connected) {
        Close();
        return false;
    }
    set_blocking(m_socket, true);
    return true;
}

bool CCommonSocket::connect_reported()
{
    platform::connect_ipv4(m_socket, m_addr);
    return WSAGetLastError() == WSAEISCONN;
}

void CCommonSocket::SetDeadline(Clock::time_point deadline)
{
    m_has_deadline = true;
    m_deadline = deadline;
}

int32_t CCommonSocket::wait_budget_ms() const
{
    if (!m_has_deadline) return m_timeout;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
    if (left <= 0) return -1;
    return left < m_timeout ? static_cast<int32_t>(left) : m_timeout;
}

bool CCommonSocket::WaitReadable()
{
    int32_t budget = wait_budget_ms();
    return budget >= 0 && wait_readable(m_socket, budget) > 0;
}

bool CCommonSocket::WaitWritable()
{
    int32_t budget = wait_budget_ms();
    return budget >= 0 && wait_writable(m_socket, budget) > 0;
}

bool CCommonSocket::Send(const char* data, int32_t count)
{
    int32_t remaining = count;
    int32_t offset = 0;
    while (remaining > 0) {
        if (!WaitWritable()) break;
        int sent = platform::send_bytes(m_socket, data + offset, remaining);
        if (sent <= 0) break;
        remaining -= sent;
        offset += sent;
    }
    return remaining == 0;
}

int CCommonSocket::received_or_waited(char* buffer, int32_t capacity, bool peek)
{
    int result = platform::recv_nowait(m_socket, buffer, capacity, peek);
    if (result != SOCKET_ERROR || !would_block()) return result;
    if (!WaitReadable()) return SOCKET_ERROR;
    return peek ? platform::peek_bytes(m_socket, buffer, capacity) : platform::recv_bytes(m_socket, buffer, capacity);
}

int32_t CCommonSocket::serve_seen(char* buffer, int32_t capacity)
{
    const size_t count = std::min(unserved(), static_cast<size_t>(capacity));
    std::memcpy(buffer, m_seen + m_handed_out, count);
    m_handed_out += count;
    return static_cast<int32_t>(count);
}

bool CCommonSocket::settle_seen()
{
    size_t owed = m_handed_out;
    m_seen_size = 0;
    m_handed_out = 0;
    while (owed > 0) {
        // m_seen's bytes have all been handed out: it is free as scratch.
        int received = platform::recv_bytes(m_socket, m_seen, static_cast<int>(owed));
        if (received <= 0) return false;
        owed -= static_cast<size_t>(received);
    }
    return true;
}

bool CCommonSocket::Receive(char* buffer, int32_t capacity)
{
    // A receive of no bytes cannot succeed, and a negative capacity would
    // reach the platform as a huge unsigned length: nothing is received.
    if (m_socket == INVALID_SOCKET || !buffer || capacity <= 0) return false;
    if (unserved() > 0) return serve_seen(buffer, capacity) > 0;
    if (!settle_seen()) return false;
    return received_or_waited(buffer, capacity, false) > 0;
}

bool CCommonSocket::ReceiveAll(char* buffer, int32_t count)
{
    int32_t remaining = count;
    char* position = buffer;
    if (m_socket != INVALID_SOCKET && remaining > 0 && unserved() > 0) {
        const int32_t served = serve_seen(position, remaining);
        position += served;
        remaining -= served;
    }
    if (remaining > 0 && m_socket != INVALID_SOCKET && !settle_seen()) return false;
    while (remaining > 0) {
        if (m_socket == INVALID_SOCKET) break;
        int received = received_or_waited(position, remaining, false);
        if (received <= 0) break;
        position += received;
        remaining -= received;
    }
    return remaining == 0;
}

int32_t CCommonSocket::Peek(char* buffer, int32_t capacity)
{
    if (m_socket == INVALID_SOCKET || !buffer || capacity <= 0) return -1;
    if (unserved() == 0) {
        if (!settle_seen()) return -1;
        int result = received_or_waited(m_seen, static_cast<int32_t>(kSeenCapacity), true);
        if (result == SOCKET_ERROR) return -1;
        if (result == 0) return 0;
        m_seen_size = static_cast<size_t>(result);
    }
    const size_t count = std::min(unserved(), static_cast<size_t>(capacity));
    std::memcpy(buffer, m_seen + m_handed_out, count);
    return static_cast<int32_t>(count);
}

}  // namespace kiv::transport
