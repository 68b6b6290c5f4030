// Windows wake event: a manual-reset event for the signal and a socket event
// that WSAEventSelect sets on the socket's read and close events, waited on
// together with WaitForMultipleObjects.
#if defined(_WIN32)
#include "platform/wake_event.h"

#include <chrono>

#include "platform/deadline.h"

namespace kiv::platform {

namespace {

constexpr int32_t kFallbackSliceMs = 10;

// WSAEventSelect makes the socket non-blocking; the rest of the library works
// on blocking sockets, so every wait ends by undoing it.
void detach_socket_event(SOCKET socket)
{
    int error = WSAGetLastError();
    ::WSAEventSelect(socket, nullptr, 0);
    u_long blocking = 0;
    ::ioctlsocket(socket, FIONBIO, &blocking);
    WSASetLastError(error);
}

// Bytes, the end of the stream or an error already pending: 1; else 0, or
// SOCKET_ERROR when the socket cannot be looked at.
int readable_now(SOCKET socket)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    timeval none{};
    return ::select(0, &set, nullptr, nullptr, &none);
}

}  // namespace

WakeEvent::WakeEvent()
{
    stop_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    socket_event_ = ::WSACreateEvent();
    if (socket_event_ == WSA_INVALID_EVENT) socket_event_ = nullptr;
}

WakeEvent::~WakeEvent()
{
    if (socket_event_) ::WSACloseEvent(socket_event_);
    if (stop_) ::CloseHandle(stop_);
}

bool WakeEvent::valid() const { return stop_ != nullptr && socket_event_ != nullptr; }

void WakeEvent::signal()
{
    signaled_.store(true);
    if (stop_) ::SetEvent(stop_);
}

WakeResult WakeEvent::wait_readable(SOCKET socket, int32_t timeout_ms)
{
    if (signaled_.load()) return WakeResult::Woken;
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);

    if (!valid()) {
        // Without the system objects: short readiness looks between which the
        // signal is checked.
        for (;;) {
            int32_t budget = remaining_ms(until);
            if (budget > kFallbackSliceMs) budget = kFallbackSliceMs;
            if (socket == INVALID_SOCKET) {
                ::Sleep(static_cast<DWORD>(budget));
            } else {
                fd_set set;
                FD_ZERO(&set);
                FD_SET(socket, &set);
                timeval limit{budget / 1000, (budget % 1000) * 1000};
                int ready = ::select(0, &set, nullptr, nullptr, &limit);
                if (ready == SOCKET_ERROR) return WakeResult::Failed;
                if (signaled_.load()) return WakeResult::Woken;
                if (ready > 0) return WakeResult::Readable;
            }
            if (signaled_.load()) return WakeResult::Woken;
            if (remaining_ms(until) == 0) return WakeResult::TimedOut;
        }
    }

    if (socket == INVALID_SOCKET) {
        DWORD result = ::WaitForSingleObject(stop_, static_cast<DWORD>(remaining_ms(until)));
        return result == WAIT_OBJECT_0 || signaled_.load() ? WakeResult::Woken : WakeResult::TimedOut;
    }

    // Arm the socket event before looking, so bytes that arrive between the
    // look and the wait still set it.
    ::WSAResetEvent(socket_event_);
    if (::WSAEventSelect(socket, socket_event_, FD_READ | FD_CLOSE) == SOCKET_ERROR) return WakeResult::Failed;
    WakeResult outcome = WakeResult::TimedOut;
    int ready = readable_now(socket);
    if (ready == SOCKET_ERROR) {
        outcome = WakeResult::Failed;
    } else if (ready > 0) {
        outcome = WakeResult::Readable;
    } else {
        // The signal comes first, so it wins when both are set.
        HANDLE objects[2] = {stop_, socket_event_};
        DWORD result = ::WaitForMultipleObjects(2, objects, FALSE, static_cast<DWORD>(remaining_ms(until)));
        if (result == WAIT_OBJECT_0) {
            outcome = WakeResult::Woken;
        } else if (result == WAIT_OBJECT_0 + 1) {
            outcome = WakeResult::Readable;
        } else if (result == WAIT_TIMEOUT) {
            outcome = WakeResult::TimedOut;
        } else {
            WSASetLastError(WSAEINVAL);
            outcome = WakeResult::Failed;
        }
    }
    detach_socket_event(socket);
    if (signaled_.load()) return WakeResult::Woken;
    return outcome;
}

WakeResult WakeEvent::sleep(int32_t timeout_ms) { return wait_readable(INVALID_SOCKET, timeout_ms); }

}  // namespace kiv::platform
#endif
