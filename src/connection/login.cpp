#include "connection/login.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "connection/notification_thread.h"
#include "device/device_exchange.h"
#include "device/request_builders.h"
#include "kiv_handle.h"
#include "platform/socket_layer.h"
#include "transport/http_exchange.h"
#include "transport/status.h"

namespace kiv::connection {

using namespace device;
using namespace transport;

namespace {

constexpr int32_t kCommandTimeoutMs = 3000;
// The host's text is meant to end within its 32 bytes; one that does not is
// cut at 31 characters instead of being read past the record.
constexpr size_t kLoginIpCharacters = sizeof(net_kiv_login_info::ip) - 1;

// The hardware-status text, or an empty string when the device gave none;
// no failure of this exchange stops the login.
std::string fetch_hardware_status(const net_kiv_handle& handle)
{
    std::string request;
    const Status composed = build_hardware_status_request(request);
    std::string reply;
    if (exchange_reply(&handle, composed, request, reply).status != Status::Ok) return {};
    std::string text;
    if (hardware_status_from_reply(reply, &text) != Status::Ok) return {};
    return text;
}

// Gives the notification thread up to timeout_ms to connect the channel and
// returns the moment it has; the login goes on either way.
void wait_for_channel(net_kiv_handle& handle)
{
    std::unique_lock<std::mutex> lock(handle.channel_mutex);
    handle.channel_up.wait_for(lock, std::chrono::milliseconds(handle.timeout_ms),
                               [&] { return handle.connected.load() != 0; });
}

}  // namespace

Status hardware_status_from_reply(const std::string& reply, std::string* body)
{
    if (!body) return Status::MissingOutput;
    body->clear();
    return http_get_body(reply, *body);
}

net_kiv_handle* login_with_thread_starter(const net_kiv_login_info& info, platform::ThreadStarter start)
{
    if (!info.status_cb || !info.message_cb) return nullptr;
    std::unique_ptr<net_kiv_handle> handle(new (std::nothrow) net_kiv_handle());
    if (!handle) return nullptr;

    handle->timeout_ms = kCommandTimeoutMs;
    handle->command_port = info.port;
    const char* ip_end = std::find(info.ip, info.ip + kLoginIpCharacters, '\0');
    std::memcpy(handle->ip, info.ip, static_cast<size_t>(ip_end - info.ip));

    net_kiv_cfg_network network{};
    if (net_kiv_get_cfg_network(handle.get(), &network) == 0) return nullptr;
    const std::string hardware_status = fetch_hardware_status(*handle);

    handle->connected.store(0);
    handle->user_data = info.user_data;
    handle->status_cb = info.status_cb;
    handle->message_cb = info.message_cb;
    handle->heartbeat_port = network.heartbeatPort;
    handle->running.store(1);

    if (!hardware_status.empty()) {
        handle->message_cb(hardware_status.c_str(), static_cast<uint32_t>(hardware_status.size()), handle->user_data);
    }
    // Without its thread the handle could never report nor be joined on
    // logout, so the login fails as a whole.
    if (start(&handle->notify_thread, notification_thread, handle.get()) != 0) return nullptr;

    wait_for_channel(*handle);
    return handle.release();
}

}  // namespace kiv::connection

extern "C" {

KIV_API net_kiv_handle* KIV_CALL net_kiv_login(net_kiv_login_info info)
{
    try {
        return kiv::connection::login_with_thread_starter(info, kiv::platform::start_thread);
    } catch (...) {
        // Running out of memory before the thread starts: the handle is
        // already released, and no exception may reach the host.
        return nullptr;
    }
}

KIV_API int KIV_CALL net_kiv_logout(net_kiv_handle* handle)
{
    if (!handle) return 1;
    kiv::connection::request_stop(*handle);
    pthread_join(handle->notify_thread, nullptr);
    delete handle;
    return 1;
}

}  // extern "C"
