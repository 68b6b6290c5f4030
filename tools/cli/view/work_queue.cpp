/*
 * Runs queued jobs in order on one thread, which sleeps on a condition variable until a job or
 * stop() wakes it.
 */
#include "work_queue.h"

namespace kiv::cli::view {

WorkQueue::WorkQueue(size_t limit) : limit_(limit), thread_([this] { run(); }) {}

bool WorkQueue::push(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The running job has already left jobs_, so a limit of 8 allows eight waiting besides it.
        if (stopped_ || jobs_.size() >= limit_) return false;
        jobs_.push_back(std::move(job));
    }
    changed_.notify_one();
    return true;
}

void WorkQueue::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void WorkQueue::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
            if (stopped_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Called without the lock, so push() need not wait for it.
        job();
    }
}

}  // namespace kiv::cli::view
