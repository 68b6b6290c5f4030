// Device.messages(): the queue the notification thread fills, and the
// Python iterator over it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "common.h"

namespace kiv::python {

// One state change or notification body, as the notification thread saw it.
struct Event {
    bool is_state = false;
    kiv::State state = kiv::State::Disconnected;
    std::string text;
    bool heartbeat = false;
};

// The events one messages() iterator has not taken yet. Filled on the
// notification thread without the GIL; bounded, dropping the oldest.
class EventQueue {
public:
    EventQueue(std::size_t capacity, bool heartbeats) : capacity_(capacity ? capacity : 1), heartbeats_(heartbeats) {}

    void push(const Event& event)
    {
        if (event.heartbeat && !heartbeats_) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_) return;
            if (events_.size() >= capacity_) {
                events_.pop_front();
                ++dropped_;
            }
            events_.push_back(event);
        }
        changed_.notify_one();
    }

    void close()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

    enum class Got { Event, Timeout, Closed };
    Got pop(std::chrono::milliseconds wait, Event& out)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, wait, [&] { return !events_.empty() || closed_; });
        if (events_.empty()) return closed_ ? Got::Closed : Got::Timeout;
        out = std::move(events_.front());
        events_.pop_front();
        return Got::Event;
    }

    std::uint64_t dropped() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return dropped_;
    }
    std::size_t queued() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_.size();
    }

private:
    const std::size_t capacity_;
    const bool heartbeats_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Event> events_;
    std::uint64_t dropped_ = 0;
    bool closed_ = false;
};

// A messages() iterator: state changes as kiv.State, notification bodies
// parsed as JSON where they are JSON, else as text.
class PyMessages {
public:
    explicit PyMessages(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {}

    // Negative timeout: no limit. stop_at_end: StopIteration rather than
    // ClosedError once closed and drained.
    py::object next(double timeout, bool stop_at_end);
    void close() { queue_->close(); }
    std::uint64_t dropped() const { return queue_->dropped(); }
    std::size_t queued() const { return queue_->queued(); }

private:
    static py::object convert(const Event& event);

    std::shared_ptr<EventQueue> queue_;
};

void register_messages(py::module_& m);

}  // namespace kiv::python
