// The login record behind the opaque net_kiv_handle of the public header.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "kiv_sdk.h"
#include "platform/wake_event.h"

namespace kiv::transport {
class CCommonSocket;
}

struct net_kiv_handle {
    std::atomic<int32_t> running{0};    // written by login/logout, polled by the notification thread
    int32_t timeout_ms = 0;             // socket time-out of every command exchange
    int32_t missed_heartbeats = 0;      // notification thread only
    std::atomic<int32_t> connected{0};  // written by the notification thread, polled by login
    kiv::transport::CCommonSocket* notify_socket = nullptr;
    pthread_t notify_thread{};
    int32_t command_port = 0;
    int32_t heartbeat_port = 0;
    char ip[96] = {};
    void* user_data = nullptr;
    net_kiv_status_cb status_cb = nullptr;
    net_kiv_message_cb message_cb = nullptr;

    // Beside the fields above: logout signals `stop` together with clearing
    // `running`, which wakes the notification thread out of its wait at once;
    // the thread announces `connected` through `channel_up` so that login's
    // wait ends the moment the channel is there.
    kiv::platform::WakeEvent stop;
    std::mutex channel_mutex;
    std::condition_variable channel_up;
};
