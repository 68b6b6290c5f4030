// The login record behind the opaque net_kiv_handle of the public header.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "kiv_sdk.h"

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
};
