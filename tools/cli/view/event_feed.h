// Fans server-sent events out to every page that listens. Each listener has
// its own bounded queue, so a slow page falls behind alone: past the bound
// its oldest events are dropped and counted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace kiv::cli::view {

class EventFeed {
public:
    class Listener {
    public:
        // The next event in wire form ("event: ...\ndata: ...\n\n"); false
        // when none came within `wait` or the feed closed.
        bool next(std::string& event, std::chrono::milliseconds wait);
        // Appends every queued event to `out` without waiting; false once
        // the feed has closed and nothing is left.
        bool take_all(std::string& out);
        // `wake` is called (from the publishing thread, so it must only hand
        // over, never block) whenever an event arrives, and at once when
        // some wait already; never after close() has returned.
        void on_arrival(std::function<void()> wake);
        uint64_t dropped() const;

    private:
        friend class EventFeed;
        mutable std::mutex mutex_;
        std::condition_variable arrived_;
        std::deque<std::string> queue_;
        std::function<void()> wake_;
        uint64_t dropped_ = 0;
        bool closed_ = false;
    };

    static constexpr size_t kQueueLimit = 512;

    std::shared_ptr<Listener> listen();
    void leave(const std::shared_ptr<Listener>& listener);
    // `data` is one line of JSON.
    void publish(const std::string& name, const std::string& data);
    size_t listeners() const;
    // Ends every listener's wait; later listeners are closed at once.
    void close();

private:
    mutable std::mutex mutex_;
    std::list<std::shared_ptr<Listener>> listeners_;
    bool closed_ = false;
};

// One event in the wire form of server-sent events.
std::string sse_event(const std::string& name, const std::string& data);

}  // namespace kiv::cli::view
