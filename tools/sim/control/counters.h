// What a device has seen and sent, for tests to read through the control
// interface. Per-frame counts are atomics so a flooding stream costs no lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "json_util.h"

namespace kiv::sim {

constexpr int kChannelCount = 5;  // 0 pose, 1 IMU, 2 grey image, 3 ToF depth, 4 ToF amplitude

class Counters {
public:
    void connection(const std::string& port);  // "command", "notification"
    void request(const std::string& method, const std::string& target);
    void rejected(const std::string& reason);  // a request refused by the strict checks
    void heartbeat_received() { ++heartbeats_received_; }
    void heartbeat_answered() { ++heartbeats_answered_; }
    void notification_sent() { ++notifications_sent_; }
    void notification_garbage(uint64_t bytes) { notification_garbage_bytes_ += bytes; }
    void notification_message() { ++notification_messages_; }
    void bye() { ++bye_received_; }
    void stream_opened(int channel);
    void frames_sent(int channel, uint64_t frames, uint64_t bytes);
    void stream_bytes(int channel, uint64_t bytes);  // bytes of partial frames
    void reboot() { ++reboots_; }
    void shutdown() { ++shutdowns_; }

    uint64_t bad_requests() const { return bad_requests_; }
    uint64_t heartbeats_received() const { return heartbeats_received_; }

    void reset();
    Json to_json() const;

private:
    struct ChannelCounts {
        std::atomic<uint64_t> connections{0};
        std::atomic<uint64_t> frames{0};
        std::atomic<uint64_t> bytes{0};
    };

    mutable std::mutex mutex_;
    std::map<std::string, uint64_t> connections_;
    std::map<std::string, uint64_t> requests_;
    std::deque<std::string> recent_rejections_;
    std::atomic<uint64_t> bad_requests_{0};
    std::atomic<uint64_t> heartbeats_received_{0};
    std::atomic<uint64_t> heartbeats_answered_{0};
    std::atomic<uint64_t> notifications_sent_{0};
    std::atomic<uint64_t> notification_garbage_bytes_{0};
    std::atomic<uint64_t> notification_messages_{0};
    std::atomic<uint64_t> bye_received_{0};
    std::atomic<uint64_t> reboots_{0};
    std::atomic<uint64_t> shutdowns_{0};
    std::array<ChannelCounts, kChannelCount> channels_;
};

}  // namespace kiv::sim
