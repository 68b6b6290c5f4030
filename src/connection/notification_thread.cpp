#include "connection/notification_thread.h"

#include <cstring>
#include <string>

#include "connection/notification_frame.h"
#include "transport/common_socket.h"

namespace kiv::connection {

using transport::CCommonSocket;

namespace {

constexpr int32_t kSocketTimeoutMs = 3000;
constexpr uint32_t kTickMs = 10;
constexpr int32_t kTicksPerHeartbeat = 500;
constexpr int32_t kMissedHeartbeatsForLoss = 3;
constexpr int32_t kBufferBytes = 1024;

// Why a connected session ended: the state to report, or logout.
enum class SessionEnd { Stopped, Lost, PollFailed };

// Reports only while the handle is live: once logout has cleared `running`
// the host hears nothing but the final -2.
void report_state(net_kiv_handle& handle, int32_t state)
{
    if (handle.status_cb && handle.running.load() == 1) handle.status_cb(state, handle.user_data);
}

struct ReceiveBuffer {
    // At most kBufferBytes - 1 bytes held, always followed by a NUL.
    char bytes[kBufferBytes] = {};
    int32_t held = 0;

    void clear()
    {
        std::memset(bytes, 0, sizeof bytes);
        held = 0;
    }
    int32_t room() const { return kBufferBytes - held - 1; }
    void drop_front(int32_t count)
    {
        std::memmove(bytes, bytes + count, static_cast<size_t>(held - count));
        held -= count;
        bytes[held] = '\0';
    }
};

// One receive behind the held bytes. The count received (interrupted or
// would-block count as 0 bytes); -1 when the device closed or receiving failed.
int32_t receive_into(SOCKET socket, ReceiveBuffer& buffer)
{
    // A full buffer asks for 0 bytes and gets 0: the channel is then handled
    // as closed, which is how stalled, unframeable data gets flushed.
    int received = platform::recv_bytes(socket, buffer.bytes + buffer.held, buffer.room());
    if (received > 0) return received;
    if (received == SOCKET_ERROR) {
        int error = WSAGetLastError();
        if (error == WSAEINTR || error == WSAEWOULDBLOCK) return 0;
    }
    return -1;
}

// Takes at most one frame out of the buffer and delivers it.
void deliver_one_frame(net_kiv_handle& handle, ReceiveBuffer& buffer)
{
    int32_t body_length = 0;
    std::string body;
    int32_t consumed = extract_frame(buffer.bytes, buffer.held, body_length, body);
    if (consumed <= 0) return;
    buffer.drop_front(consumed);
    if (is_heartbeat_message(body) == 1) handle.missed_heartbeats = 0;
    if (handle.message_cb && handle.running.load() == 1) {
        handle.message_cb(body.c_str(), static_cast<uint32_t>(body.size()), handle.user_data);
    }
}

// Ticks on a connected socket until the channel is lost or logout begins.
SessionEnd serve_connection(net_kiv_handle& handle, SOCKET socket, ReceiveBuffer& buffer)
{
    int32_t tick = 0;
    while (handle.running.load() != 0) {
        Sleep(kTickMs);
        if (tick == 0) send_heartbeat(socket);
        if (++tick == kTicksPerHeartbeat) {
            tick = 0;
            if (++handle.missed_heartbeats >= kMissedHeartbeatsForLoss) return SessionEnd::Lost;
        }

        int ready = platform::wait_readable(socket, 0);
        if (ready == SOCKET_ERROR) return SessionEnd::PollFailed;
        if (ready == 0) continue;

        int32_t received = receive_into(socket, buffer);
        if (received < 0) return SessionEnd::Lost;
        buffer.held += received;
        buffer.bytes[buffer.held] = '\0';
        if (buffer.held == 0) continue;
        deliver_one_frame(handle, buffer);
    }
    return SessionEnd::Stopped;
}

// Connects again and again until a connection is made (true) or logout
// begins (false). A failed attempt takes the socket's whole connect window.
bool connect_channel(net_kiv_handle& handle, CCommonSocket& socket)
{
    while (handle.running.load() != 0) {
        if (socket.Connect(handle.ip, static_cast<uint16_t>(handle.heartbeat_port))) {
            return handle.running.load() != 0;
        }
    }
    return false;
}

// Runs the channel until logout. The lost connection is left open on a loss:
// the next Connect closes it first.
void run_channel(net_kiv_handle& handle, CCommonSocket& socket)
{
    ReceiveBuffer buffer;
    while (handle.running.load() != 0) {
        handle.connected.store(0);
        if (!connect_channel(handle, socket)) return;

        report_state(handle, NET_KIV_STATE_CONNECTED);
        handle.connected.store(1);
        buffer.clear();
        handle.missed_heartbeats = 0;

        switch (serve_connection(handle, socket.m_socket, buffer)) {
        case SessionEnd::Stopped: return;
        case SessionEnd::Lost: report_state(handle, NET_KIV_STATE_DISCONNECTED); break;
        case SessionEnd::PollFailed: report_state(handle, NET_KIV_STATE_ERROR); break;
        }
    }
}

}  // namespace

int send_heartbeat(SOCKET socket)
{
    std::string frame;
    int32_t length = build_heartbeat_frame(frame);
    return platform::send_bytes(socket, frame.data(), length);
}

void* notification_thread(void* argument)
{
    net_kiv_handle& handle = *static_cast<net_kiv_handle*>(argument);
    {
        // The wrapper lives exactly as long as the channel and is closed
        // before the final state goes out.
        CCommonSocket socket(kSocketTimeoutMs);
        handle.notify_socket = &socket;
        try {
            run_channel(handle, socket);
        } catch (...) {
            // Only running out of memory for a frame's text can get here; the
            // channel ends, and the host still hears the final state.
        }
        handle.notify_socket = nullptr;
    }
    if (handle.status_cb) handle.status_cb(NET_KIV_STATE_STOPPED, handle.user_data);
    return nullptr;
}

}  // namespace kiv::connection
