#if !defined(_WIN32)
#include "platform/waiting_receive.h"

#include <cerrno>

namespace kiv::platform {

int receive_waiting(SOCKET s, char* buffer, int capacity, int32_t /*timeout_ms: SO_RCVTIMEO*/, bool whole)
{
    ssize_t received = ::recv(s, buffer, static_cast<size_t>(capacity), whole ? MSG_WAITALL : 0);
    if (received >= 0) {
        WSASetLastError(0);
        return static_cast<int>(received);
    }
    // With a receive time-out set, Linux ends the wait with EINTR on a signal
    // even under SA_RESTART; it is reported as such so that the caller's own
    // clock, not a restarted wait, decides how long the silence lasted.
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        WSASetLastError(WSAETIMEDOUT);
    else if (errno == EINTR)
        WSASetLastError(WSAEINTR);
    else
        WSASetLastError(errno == EBADF || errno == ENOTSOCK ? WSAENOTSOCK : WSAECONNRESET);
    return SOCKET_ERROR;
}

}  // namespace kiv::platform
#endif
