/*
 * Hands each published event to the listeners registered at that moment, as one wire-form string
 * copied into each queue. The feed's lock guards the list and each listener's lock guards its own
 * queue; where both are held the feed's is taken first, and that order must stay. A reader either
 * blocks in next() or registers a wake and drains with take_all().
 */
#include "event_feed.h"

namespace kiv::cli::view {

std::string sse_event(const std::string& name, const std::string& data)
{
    // The data is one JSON line, so it needs a single "data:" field.
    return "event: " + name + "\ndata: " + data + "\n\n";
}

bool EventFeed::Listener::next(std::string& event, std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked under the lock before any wait, so an event queued earlier returns
    // at once. After close(), what is still queued comes out before the first false.
    arrived_.wait_for(lock, wait, [this] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return false;
    event = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

bool EventFeed::Listener::take_all(std::string& out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& event : queue_) out += event;
    queue_.clear();
    // The last events can come with the same call that returns false, so a caller must use `out`
    // either way.
    return !closed_;
}

void EventFeed::Listener::on_arrival(std::function<void()> wake)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    wake_ = std::move(wake);
    if (!queue_.empty() && wake_) wake_();
}

uint64_t EventFeed::Listener::dropped() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

std::shared_ptr<EventFeed::Listener> EventFeed::listen()
{
    auto listener = std::make_shared<Listener>();
    std::lock_guard<std::mutex> lock(mutex_);
    listener->closed_ = closed_;
    listeners_.push_back(listener);
    return listener;
}

void EventFeed::leave(const std::shared_ptr<Listener>& listener)
{
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.remove(listener);
}

void EventFeed::publish(const std::string& name, const std::string& data)
{
    const std::string event = sse_event(name, data);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& listener : listeners_) {
        std::lock_guard<std::mutex> queue_lock(listener->mutex_);
        if (listener->queue_.size() >= kQueueLimit) {
            listener->queue_.pop_front();
            ++listener->dropped_;
        }
        listener->queue_.push_back(event);
        listener->arrived_.notify_one();
        // Runs with both locks held, so a wake that calls back into the feed or this listener
        // would deadlock.
        if (listener->wake_) listener->wake_();
    }
}

size_t EventFeed::listeners() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return listeners_.size();
}

void EventFeed::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    for (const auto& listener : listeners_) {
        std::lock_guard<std::mutex> queue_lock(listener->mutex_);
        listener->closed_ = true;
        listener->arrived_.notify_all();
        // The last call: whoever reads takes what is left and sees the end.
        if (listener->wake_) listener->wake_();
        listener->wake_ = nullptr;
    }
}

}  // namespace kiv::cli::view
