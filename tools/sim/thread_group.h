// Threads that serve connections. A thread whose connection has ended waits
// a little while for the next one before it exits, so a burst of short
// command-port exchanges does not pay for a new thread each. join_all()
// waits for every thread, so none outlives the object that started it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace kiv::sim {

class ThreadGroup {
public:
    ThreadGroup() = default;
    ~ThreadGroup() { join_all(); }
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Runs body on an idle thread of the group or on a new one. Returns false
    // when no thread could be created or the group is stopping.
    bool spawn(std::function<void()> body);
    // Lets every running body finish, ends the idle threads and joins them all.
    void join_all();

private:
    static constexpr std::chrono::seconds kIdleLifetime{2};

    struct Worker {
        std::thread thread;
        bool done = false;  // guarded by the group's mutex
    };
    void work(Worker* worker, std::function<void()> body);
    void reap_finished_locked();

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::deque<std::function<void()>> queue_;
    size_t idle_ = 0;
    bool stopping_ = false;
    std::list<std::unique_ptr<Worker>> workers_;
};

}  // namespace kiv::sim
