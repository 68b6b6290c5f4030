// Small POSIX socket helpers: owned descriptors, a wake-up pipe, listening
// sockets and bounded sends and waits. Connection descriptors are non-blocking;
// every wait is a poll with a bound, so no thread blocks for good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kiv::sim {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A self-pipe that makes a poll() in another thread return.
class WakePipe {
public:
    WakePipe();
    int read_fd() const { return read_end_.get(); }
    void wake();
    void drain();

private:
    UniqueFd read_end_;
    UniqueFd write_end_;
};

// Binds a TCP socket to address:port (port 0 picks a free one) and listens.
// On success returns the socket (non-blocking) and stores the bound port.
UniqueFd listen_tcp(const std::string& address, uint16_t port, uint16_t* bound_port, std::string* error);

// Binds a TCP socket to address:port without listening: connections to the
// port are refused, yet the system hands the port to no one else (not to a
// bind of port 0, not to a bind without SO_REUSEADDR) while the socket lives,
// and listen_tcp can still bind it again. Invalid when the port is taken.
UniqueFd hold_tcp_port(const std::string& address, uint16_t port);

// True for a dotted IPv4 address text.
bool is_ipv4_address(const std::string& address);

// Prepares an accepted connection: non-blocking, no Nagle delay.
void prepare_connection(int fd);

enum class WaitResult { Ready, Timeout, Failed };

// Waits up to timeout_ms (negative: no bound) until fd is readable (or hung up).
WaitResult wait_readable(int fd, int timeout_ms);

// Sends every byte of data. Fails when the peer is gone or when no byte could
// be sent for stall_timeout_ms. Never raises SIGPIPE.
bool send_all(int fd, const void* data, size_t size, int stall_timeout_ms);

// Receives what is available without waiting. Returns the byte count, 0 when
// nothing is pending, -1 when the peer closed or the connection failed.
long receive_available(int fd, char* buffer, size_t capacity);

}  // namespace kiv::sim
