// What waits to go out to one client. Text messages (the protocol's
// control messages) always wait their turn; data messages are bounded by
// count and bytes, and when a new one does not fit, the oldest data
// messages that are not being sent go, counted: a client that reads slowly
// loses its oldest data and holds back nothing else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "bridge/bridge_protocol.h"
#include "bridge/bridge_topics.h"

namespace kiv::cli::bridge {

struct QueueLimits {
    size_t messages = 1024;
    size_t bytes = size_t(32) << 20;
};

struct QueuedMessage {
    bool text = false;
    std::string control;  // a text message
    std::array<unsigned char, kMessageHeaderSize> head{};
    std::shared_ptr<const Bytes> data;  // a data message: head, then these bytes
};

class SendQueue {
public:
    explicit SendQueue(QueueLimits limits = {}) : limits_(limits) {}

    void push_text(std::string text);
    void push_data(uint32_t subscription, uint64_t timestamp_ns, std::shared_ptr<const Bytes> data);

    // The message to send next, held apart (never dropped, never moved)
    // until sent() says it went out; null while one is out or none waits.
    const QueuedMessage* next();
    void sent();

    size_t waiting() const { return queue_.size(); }
    size_t data_bytes() const { return data_bytes_; }
    uint64_t dropped() const { return dropped_; }

private:
    void drop_oldest_data();

    const QueueLimits limits_;
    std::deque<QueuedMessage> queue_;
    std::optional<QueuedMessage> out_;  // being sent
    size_t data_messages_ = 0;
    size_t data_bytes_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace kiv::cli::bridge
