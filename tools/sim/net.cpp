/*
 * Wraps the POSIX calls for TCP listening, waiting, sending and receiving, so that callers get an
 * owned descriptor or a plain result instead of handling errno. bind_tcp does the work shared by
 * hold_tcp_port and listen_tcp, which differ in whether listen follows. For input, wait_readable
 * does the waiting and receive_available the reading; send_all waits by itself when the socket
 * buffer is full.
 */
#include "net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kiv::sim {

void UniqueFd::reset(int fd)
{
    // Ownership passes to this object: the old descriptor is closed first, and the default
    // argument of -1 only closes, which is what the destructor uses.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

WakePipe::WakePipe()
{
    int fds[2];
    // Both ends are non-blocking: wake() must not stall on a full pipe, and drain() ends its loop
    // when read fails on an empty one. If pipe2 fails, both ends stay -1.
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        read_end_.reset(fds[0]);
        write_end_.reset(fds[1]);
    }
}

void WakePipe::wake()
{
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing is lost when this fails.
    ssize_t ignored = ::write(write_end_.get(), &byte, 1);
    (void)ignored;
}

void WakePipe::drain()
{
    char buffer[64];
    while (::read(read_end_.get(), buffer, sizeof buffer) > 0) {}
}

bool is_ipv4_address(const std::string& address)
{
    in_addr parsed{};
    return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

// A socket bound to address:port with SO_REUSEADDR, not yet listening.
static UniqueFd bind_tcp(const std::string& address, uint16_t port, sockaddr_in* addr, std::string* error)
{
    *addr = sockaddr_in{};
    addr->sin_family = AF_INET;
    addr->sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &addr->sin_addr) != 1) {
        *error = "not an IPv4 address: " + address;
        return UniqueFd();
    }
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        *error = std::string("socket: ") + std::strerror(errno);
        return UniqueFd();
    }
    // Lets a reboot rebind the port while old connections sit in TIME_WAIT
    // and while the port is held (hold_tcp_port).
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(addr), sizeof *addr) != 0) {
        *error = "bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        return UniqueFd();
    }
    return fd;
}

UniqueFd hold_tcp_port(const std::string& address, uint16_t port)
{
    sockaddr_in addr{};
    std::string error;
    return bind_tcp(address, port, &addr, &error);
}

UniqueFd listen_tcp(const std::string& address, uint16_t port, uint16_t* bound_port, std::string* error)
{
    sockaddr_in addr{};
    UniqueFd fd = bind_tcp(address, port, &addr, error);
    if (!fd.valid()) return UniqueFd();
    if (::listen(fd.get(), 128) != 0) {
        *error = std::string("listen: ") + std::strerror(errno);
        return UniqueFd();
    }
    // For port 0 the kernel chose the number during bind, so the port is read back from the socket
    // rather than copied from the argument.
    socklen_t length = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &length);
    *bound_port = ntohs(addr.sin_port);
    return fd;
}

void prepare_connection(int fd)
{
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

static WaitResult wait_for(int fd, short events, int timeout_ms)
{
    pollfd entry{fd, events, 0};
    for (;;) {
        int ready = ::poll(&entry, 1, timeout_ms);
        if (ready > 0) {
            // A hang-up counts as ready, so the caller goes on to read and learns of the close
            // there. POLLNVAL alone, from a descriptor that is not open, gives Failed.
            if ((entry.revents & events) || (entry.revents & (POLLHUP | POLLERR))) return WaitResult::Ready;
            return WaitResult::Failed;
        }
        if (ready == 0) return WaitResult::Timeout;
        if (errno != EINTR) return WaitResult::Failed;
    }
}

WaitResult wait_readable(int fd, int timeout_ms) { return wait_for(fd, POLLIN, timeout_ms); }

bool send_all(int fd, const void* data, size_t size, int stall_timeout_ms)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent > 0) {
            bytes += sent;
            size -= static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd entry{fd, POLLOUT, 0};
            // The limit bounds each wait, not the whole call: with 1000 ms, a peer that makes room
            // every 900 ms keeps the transfer going.
            int ready = ::poll(&entry, 1, stall_timeout_ms);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || (entry.revents & (POLLHUP | POLLERR | POLLNVAL))) return false;
            continue;
        }
        return false;
    }
    return true;
}

long receive_available(int fd, char* buffer, size_t capacity)
{
    for (;;) {
        ssize_t got = ::recv(fd, buffer, capacity, MSG_DONTWAIT);
        if (got > 0) return static_cast<long>(got);
        // recv reports an orderly close as 0; it becomes -1 here because 0 tells the caller that
        // nothing is pending. capacity must be above 0, or an empty read would look like a close.
        if (got == 0) return -1;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

}  // namespace kiv::sim
