// POSIX wake event: an eventfd, or a pipe where the system has none, polled
// beside the socket.
#if !defined(_WIN32)
#include "platform/wake_event.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/eventfd.h>
#endif

#include "platform/deadline.h"

namespace kiv::platform {

namespace {

// Without a system object the signal is looked at this often.
constexpr int32_t kFallbackSliceMs = 10;

#if !defined(__linux__)
bool make_nonblocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}
#endif

}  // namespace

WakeEvent::WakeEvent()
{
#if defined(__linux__)
    read_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    write_fd_ = read_fd_;
#else
    int fds[2];
    if (::pipe(fds) == 0) {
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
        if (make_nonblocking(fds[0]) && make_nonblocking(fds[1])) {
            read_fd_ = fds[0];
            write_fd_ = fds[1];
        } else {
            ::close(fds[0]);
            ::close(fds[1]);
        }
    }
#endif
}

WakeEvent::~WakeEvent()
{
    if (write_fd_ >= 0 && write_fd_ != read_fd_) ::close(write_fd_);
    if (read_fd_ >= 0) ::close(read_fd_);
}

bool WakeEvent::valid() const { return read_fd_ >= 0; }

void WakeEvent::signal()
{
    if (signaled_.exchange(true) || write_fd_ < 0) return;
    // Eight bytes suit an eventfd and a pipe alike. Nobody reads them, so the
    // descriptor stays readable from now on.
    const uint64_t one = 1;
    while (::write(write_fd_, &one, sizeof one) < 0 && errno == EINTR) {}
}

WakeResult WakeEvent::wait_readable(SOCKET socket, int32_t timeout_ms)
{
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        if (signaled_.load()) return WakeResult::Woken;
        int32_t budget = remaining_ms(until);
        if (!valid() && budget > kFallbackSliceMs) budget = kFallbackSliceMs;

        pollfd entries[2] = {};
        nfds_t count = 0;
        if (socket != INVALID_SOCKET) {
            entries[count].fd = socket;
            entries[count].events = POLLIN;
            ++count;
        }
        if (valid()) {
            entries[count].fd = read_fd_;
            entries[count].events = POLLIN;
            ++count;
        }
        int ready = ::poll(entries, count, budget);
        if (ready < 0) {
            if (errno == EINTR) continue;
            WSASetLastError(errno == ENOMEM ? WSAENOBUFS : WSAEINVAL);
            return WakeResult::Failed;
        }
        if (signaled_.load()) return WakeResult::Woken;
        if (ready > 0 && socket != INVALID_SOCKET) {
            if (entries[0].revents & POLLNVAL) {
                WSASetLastError(WSAENOTSOCK);
                return WakeResult::Failed;
            }
            // An error or hang-up counts as readable: the receive that
            // follows reports it.
            if (entries[0].revents != 0) return WakeResult::Readable;
        }
        if (remaining_ms(until) == 0) return WakeResult::TimedOut;
    }
}

WakeResult WakeEvent::sleep(int32_t timeout_ms) { return wait_readable(INVALID_SOCKET, timeout_ms); }

}  // namespace kiv::platform
#endif
