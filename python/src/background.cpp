// Threads of the package's own, counted so that the exit hook can wait for them.
#include "background.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace kiv::python {

namespace {

struct Running {
    std::mutex mutex;
    std::condition_variable idle;
    int count = 0;
};

Running& running()
{
    static Running* r = new Running;  // a thread may still leave it at exit
    return *r;
}

void finished()
{
    Running& r = running();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (--r.count == 0) r.idle.notify_all();
}

}  // namespace

bool run_in_background(std::function<void()> work)
{
    Running& r = running();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        ++r.count;
    }
    auto job = std::make_unique<std::function<void()>>(std::move(work));
    try {
        std::thread([job = std::move(job)] {
            (*job)();
            *job = nullptr;
            finished();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        finished();
        return false;
    }
}

void wait_for_background_work()
{
    Running& r = running();
    std::unique_lock<std::mutex> lock(r.mutex);
    r.idle.wait(lock, [&] { return r.count == 0; });
}

}  // namespace kiv::python
