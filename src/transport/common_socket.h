// CCommonSocket: the TCP connection behind every connection the library opens
// with its own code. Connects within a window of m_timeout, then works in
// blocking mode with every wait bounded by m_timeout.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/socket_layer.h"

namespace kiv::transport {

class CCommonSocket {
public:
    explicit CCommonSocket(int32_t timeout_ms);
    virtual ~CCommonSocket();

    CCommonSocket(const CCommonSocket&) = delete;
    CCommonSocket& operator=(const CCommonSocket&) = delete;

    // Closes any open socket, makes a new one and connects to a dotted IPv4
    // address within the window: a first attempt, then m_timeout / 10 further
    // attempts of 10 ms each. Leaves the socket blocking. True when connected.
    bool Connect(const char* address, uint16_t port);
    // Makes the TCP socket with its four options. Called by Connect after Close.
    bool Create();
    // Closes the socket if one is open; always true.
    bool Close();

    // True when all `count` bytes went out; false on a wait time-out or error.
    bool Send(const char* data, int32_t count);
    // True when at least one byte arrived (the count is not reported).
    bool Receive(char* buffer, int32_t capacity);
    // True when exactly `count` bytes arrived; bytes that came before a
    // failure stay in the buffer.
    bool ReceiveAll(char* buffer, int32_t count);
    // Copies what has arrived (at least one byte, at most `capacity`) without
    // taking it from the socket. The byte count, 0 when the peer closed, -1 on
    // time-out or error.
    //
    // What a look brought is remembered: the next looks and receives are
    // served from it, and the bytes handed out are taken off the socket in
    // one receive once it is used up (or on Close). A line reader that looks
    // and then takes each line so costs one look and one receive per reply
    // head instead of two calls per line. After a Peek, read the connection
    // through this object only, never through m_socket directly.
    int32_t Peek(char* buffer, int32_t capacity);

    bool WaitReadable();
    bool WaitWritable();

    // Bounds every later wait by an overall deadline as well as by m_timeout;
    // once it has passed, waits fail at once. Used by the command exchange.
    void SetDeadline(std::chrono::steady_clock::time_point deadline);

    int32_t m_timeout;
    SOCKET m_socket;
    sockaddr_in m_addr;

private:
    int32_t wait_budget_ms() const;
    // Connects again on the same socket: true when that reports it connected.
    bool connect_reported();
    // One receive that waits for readiness only when nothing has arrived yet.
    int received_or_waited(char* buffer, int32_t capacity, bool peek);

    // Bytes of the last look not yet handed out.
    size_t unserved() const { return m_seen_size - m_handed_out; }
    // Hands out up to `capacity` bytes of the last look; the count.
    int32_t serve_seen(char* buffer, int32_t capacity);
    // Takes the handed-out bytes of a used-up look off the socket (they are
    // there: the look saw them). False when the socket failed meanwhile.
    bool settle_seen();

    static constexpr size_t kSeenCapacity = 2048;
    char m_seen[kSeenCapacity];
    size_t m_seen_size = 0;
    size_t m_handed_out = 0;

    bool m_has_deadline = false;
    std::chrono::steady_clock::time_point m_deadline{};
};

}  // namespace kiv::transport
