#include "thread_group.h"

#include <system_error>

#include "log.h"

namespace kivsim {

bool ThreadGroup::spawn(std::function<void()> body) {
  std::lock_guard<std::mutex> lock(mutex_);
  reap_finished_locked();
  auto worker = std::make_unique<Worker>();
  Worker* raw = worker.get();
  try {
    raw->thread = std::thread([raw, body = std::move(body)]() mutable {
      try {
        body();
      } catch (const std::exception& e) {
        log_error("thread", std::string("connection ended by an exception: ") + e.what());
      } catch (...) {
        log_error("thread", "connection ended by an unknown exception");
      }
      body = nullptr;
      raw->done = true;
    });
  } catch (const std::system_error& e) {
    log_error("thread", std::string("cannot start a thread: ") + e.what());
    return false;
  }
  workers_.push_back(std::move(worker));
  return true;
}

void ThreadGroup::reap_finished_locked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void ThreadGroup::join_all() {
  std::list<std::unique_ptr<Worker>> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    all.swap(workers_);
  }
  for (auto& worker : all) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

size_t ThreadGroup::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  for (const auto& worker : workers_) count += worker->done ? 0 : 1;
  return count;
}

}  // namespace kivsim
