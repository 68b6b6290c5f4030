// A stop signal that a thread can wait on together with one socket, so that a
// waiting thread returns as soon as bytes arrive, its deadline comes, or
// another thread asks it to stop. The signal is latched: once given, every
// wait, the current one and all later ones, returns at once.
//
// POSIX: an eventfd (a pipe where there is none) polled beside the socket.
// Windows: an event object beside a socket event (WSAEventSelect), waited on
// with WaitForMultipleObjects; the socket is left in blocking mode after every
// wait, as CCommonSocket expects.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/socket_layer.h"

namespace kiv::platform {

enum class WakeResult {
    Readable,  // the socket has bytes, the end of the stream, or an error to report
    Woken,     // signal() was called (before or during the wait)
    TimedOut,  // the time passed without either
    Failed,    // the socket cannot be waited on (WSAGetLastError says why)
};

class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();

    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Latches the signal and wakes every wait; safe from any thread, any
    // number of times.
    void signal();
    bool signaled() const { return signaled_.load(); }

    // Waits up to `timeout_ms` (0: a look without waiting) until `socket` is
    // readable or the signal is given; the signal wins when both hold.
    // Interrupted waits resume with what is left of the time.
    WakeResult wait_readable(SOCKET socket, int32_t timeout_ms);
    // The same without a socket: a pause that the signal cuts short. Woken or
    // TimedOut.
    WakeResult sleep(int32_t timeout_ms);

    // False when the system object could not be made. The event still works
    // then, by looking at the signal every few milliseconds of a wait.
    bool valid() const;

private:
    std::atomic<bool> signaled_{false};
#if defined(_WIN32)
    HANDLE stop_ = nullptr;            // manual-reset event: the latched signal
    WSAEVENT socket_event_ = nullptr;  // set by the socket's network events
#else
    int read_fd_ = -1;   // polled for readability; never read, so it stays ready once signalled
    int write_fd_ = -1;  // the same descriptor as read_fd_ for an eventfd
#endif
};

}  // namespace kiv::platform
