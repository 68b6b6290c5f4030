/*
 * Runs connection bodies on reusable threads, with one mutex guarding the queue, the idle count
 * and the worker list. A spawned body goes to a waiting worker or starts a new thread; finished
 * workers are joined by a later spawn or by join_all.
 */
#include "thread_group.h"

#include <system_error>

#include "log.h"

namespace kiv::sim {

bool ThreadGroup::spawn(std::function<void()> body)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    reap_finished_locked();
    // Queued bodies have already claimed idle workers: with two idle and two queued, a third body
    // gets a new thread.
    if (idle_ > queue_.size()) {
        queue_.push_back(std::move(body));
        work_ready_.notify_one();
        return true;
    }
    auto worker = std::make_unique<Worker>();
    Worker* raw = worker.get();
    try {
        raw->thread = std::thread([this, raw, body = std::move(body)]() mutable { work(raw, std::move(body)); });
    } catch (const std::system_error& e) {
        log_error("thread", std::string("cannot start a thread: ") + e.what());
        return false;
    }
    workers_.push_back(std::move(worker));
    return true;
}

void ThreadGroup::work(Worker* worker, std::function<void()> body)
{
    for (;;) {
        try {
            body();
        } catch (const std::exception& e) {
            log_error("thread", std::string("connection ended by an exception: ") + e.what());
        } catch (...) {
            log_error("thread", "connection ended by an unknown exception");
        }
        // Frees what the body captured before the idle wait, and outside the lock.
        body = nullptr;
        std::unique_lock<std::mutex> lock(mutex_);
        ++idle_;
        work_ready_.wait_for(lock, kIdleLifetime, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        // The queue decides, not the timeout or stopping_, so an accepted body still runs.
        if (queue_.empty()) {
            worker->done = true;
            return;
        }
        body = std::move(queue_.front());
        queue_.pop_front();
    }
}

void ThreadGroup::reap_finished_locked()
{
    for (auto it = workers_.begin(); it != workers_.end();) {
        // done is set under the mutex, so this join cannot deadlock.
        if ((*it)->done) {
            (*it)->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void ThreadGroup::join_all()
{
    std::list<std::unique_ptr<Worker>> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        work_ready_.notify_all();
        // Joining happens after unlocking because workers need the mutex to finish.
        all.swap(workers_);
    }
    for (auto& worker : all) {
        if (worker->thread.joinable()) worker->thread.join();
    }
}

}  // namespace kiv::sim
