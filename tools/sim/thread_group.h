// Threads that serve connections. Finished threads are joined when the next
// one starts, and join_all() waits for the rest, so no thread outlives the
// object that started it.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace kivsim {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup() { join_all(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs body on a new thread. Returns false when no thread could be created.
  bool spawn(std::function<void()> body);
  void join_all();
  size_t running() const;

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void reap_finished_locked();

  mutable std::mutex mutex_;
  std::list<std::unique_ptr<Worker>> workers_;
};

}  // namespace kivsim
