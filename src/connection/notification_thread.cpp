#include "connection/notification_thread.h"

#include <chrono>
#include <new>
#include <string>

#include "connection/frame_buffer.h"
#include "connection/notification_frame.h"
#include "platform/wake_event.h"
#include "transport/common_socket.h"

namespace kiv::connection {

using platform::WakeResult;
using transport::CCommonSocket;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int32_t kSocketTimeoutMs = 3000;
constexpr Clock::duration kHeartbeatPeriod = std::chrono::seconds(5);
constexpr int32_t kMissedHeartbeatsForLoss = 3;

// Why a connected session ended: the state to report, or logout.
enum class SessionEnd { Stopped, Lost, PollFailed };

// Reports only while the handle is live: once logout has cleared `running`
// the host hears nothing but the final -2.
void report_state(net_kiv_handle& handle, int32_t state)
{
    if (handle.status_cb && handle.running.load() == 1) handle.status_cb(state, handle.user_data);
}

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

// Milliseconds until `span` has passed, rounded up so that a wait never ends
// just short of its deadline.
int32_t wait_budget_ms(Clock::duration span)
{
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(span).count();
    return ms > 0 ? static_cast<int32_t>(ms) : 0;
}

// Serves a connected socket until the channel is lost or logout begins. The
// heartbeat goes out at once and then at every period boundary; each boundary
// counts a missed period, which a heartbeat answer forgives. Periods are
// measured in the time the thread spends waiting, so time spent in callbacks
// passes no boundary.
SessionEnd serve_connection(net_kiv_handle& handle, SOCKET socket, ReceiveBuffer& buffer)
{
    Clock::duration waited{0};
    Clock::duration next_boundary = kHeartbeatPeriod;
    send_heartbeat(socket);
    while (handle.running.load() != 0) {
        const auto began = Clock::now();
        WakeResult result = handle.stop.wait_readable(socket, wait_budget_ms(next_boundary - waited));
        waited += Clock::now() - began;

        if (result == WakeResult::Woken) return SessionEnd::Stopped;
        if (result == WakeResult::Failed) return SessionEnd::PollFailed;
        if (result == WakeResult::Readable) {
            int32_t received = receive_into(socket, buffer);
            if (received < 0) return SessionEnd::Lost;
            buffer.held += received;
            buffer.bytes[buffer.held] = '\0';
            deliver_frames(handle, buffer);
        }
        while (waited >= next_boundary) {
            next_boundary += kHeartbeatPeriod;
            if (++handle.missed_heartbeats >= kMissedHeartbeatsForLoss) return SessionEnd::Lost;
            send_heartbeat(socket);
        }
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
        {
            std::lock_guard<std::mutex> lock(handle.channel_mutex);
            handle.connected.store(1);
        }
        handle.channel_up.notify_all();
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

void request_stop(net_kiv_handle& handle)
{
    handle.running.store(0);
    handle.stop.signal();
}

int send_heartbeat(SOCKET socket)
{
    try {
        std::string frame;
        int32_t length = build_heartbeat_frame(frame);
        return platform::send_bytes(socket, frame.data(), length);
    } catch (const std::bad_alloc&) {
        // Counts as a failed send: the missing answer tells in due time.
        WSASetLastError(WSAENOBUFS);
        return SOCKET_ERROR;
    }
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
            // Nothing in the channel is expected to throw (a frame without
            // memory is dropped); should anything, the host still hears the
            // final state.
        }
        handle.notify_socket = nullptr;
    }
    if (handle.status_cb) handle.status_cb(NET_KIV_STATE_STOPPED, handle.user_data);
    return nullptr;
}

}  // namespace kiv::connection
