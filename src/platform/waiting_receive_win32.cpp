#if defined(_WIN32)
#include "platform/waiting_receive.h"

namespace kiv::platform {

int receive_waiting(SOCKET s, char* buffer, int capacity, int32_t timeout_ms)
{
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
