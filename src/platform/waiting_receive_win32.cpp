#if defined(_WIN32)
#include "platform/waiting_receive.h"

namespace kiv::platform {

int receive_waiting(SOCKET s, char* buffer, int capacity, int32_t timeout_ms, bool /*whole*/)
{
    // A Winsock MSG_WAITALL receive that times out would leave the connection
    // indeterminate too: one readiness wait and what has arrived.
    int ready = wait_readable(s, timeout_ms);
    if (ready == SOCKET_ERROR) return SOCKET_ERROR;
    if (ready == 0) {
        WSASetLastError(WSAETIMEDOUT);
        return SOCKET_ERROR;
    }
    return ::recv(s, buffer, capacity, 0);
}

}  // namespace kiv::platform
#endif
