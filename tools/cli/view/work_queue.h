// Jobs run one after another on a thread of their own, for the requests
// that wait on the device, so that the server's thread never does. The
// queue is bounded: a page cannot pile up more than a few.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kiv::cli::view {

class WorkQueue {
public:
    explicit WorkQueue(size_t limit);
    ~WorkQueue() { stop(); }
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // False when `limit` jobs already wait, or after stop().
    bool push(std::function<void()> job);
    // Runs no more jobs; returns once the running one is done. Those that
    // waited are dropped only with the queue, so that what they hold goes
    // when its owner has stopped too.
    void stop();

private:
    void run();

    const size_t limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool stopped_ = false;
    std::thread thread_;  // last: it starts once the rest is ready
};

}  // namespace kiv::cli::view
