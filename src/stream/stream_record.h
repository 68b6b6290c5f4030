// The record behind the opaque net_kiv_stream of the public header.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "kiv_sdk.h"

struct net_kiv_handle;

struct net_kiv_stream {
    // 1 from connect until disconnect while a stream thread runs; only
    // disconnect clears it. 0 from the start when no thread could be started,
    // which tells disconnect that there is nothing to join.
    std::atomic<int32_t> running{0};
    int32_t channel = 0;
    pthread_t thread{};
    net_kiv_handle* handle = nullptr;
    net_kiv_stream_cb callback = nullptr;
    // Wake the thread out of its reconnect pause: disconnect clears
    // `running` under the lock and then signals.
    std::mutex pause_lock;
    std::condition_variable pause_end;
};
