// Login on a worker thread that the waiting Python thread can abandon.
#include "login.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "background.h"

namespace kiv::python {

namespace {

using Clock = std::chrono::steady_clock;

// The Python thread's wait between signal checks (Ctrl-C ends a login
// within about this), and the worker's between looks at the channel.
constexpr auto kSlice = std::chrono::milliseconds(50);
constexpr auto kPoll = std::chrono::milliseconds(10);

// What the worker hands to the waiting thread, unless it was abandoned first.
struct Handover {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<kiv::Result<kiv::Device>> result;
    bool abandoned = false;
    std::function<void()> silence;  // the login's handlers, GIL held

    // What the worker handed over before it saw the abandonment, if anything.
    std::optional<kiv::Result<kiv::Device>> abandon()
    {
        silence();
        std::optional<kiv::Result<kiv::Device>> left;
        {
            std::lock_guard<std::mutex> lock(mutex);
            abandoned = true;
            left.swap(result);
        }
        changed.notify_all();
        return left;
    }
};

// The logins under way, for the interpreter's exit.
struct Logins {
    std::mutex mutex;
    std::vector<std::shared_ptr<Handover>> running;
    bool refused = false;
};

Logins& logins()
{
    static Logins* l = new Logins;  // workers may outlive static destruction
    return *l;
}

kiv::Error not_connected(const kiv::LoginOptions& options)
{
    return kiv::Error{kiv::Errc::NotConnected, 0, "net_kiv_login", options.ip + ":" + std::to_string(options.port)};
}

// The library's login, then the wait for the notification channel that it
// would do itself, here cut short once the login is abandoned. An
// abandoned login's Device is logged out as the worker leaves.
void work(const std::shared_ptr<Handover>& handover, kiv::LoginOptions options)
{
    const auto deadline = Clock::now() + options.timeout;
    const bool wait_for_channel = options.timeout.count() > 0;
    options.timeout = std::chrono::milliseconds(0);
    kiv::Result<kiv::Device> result = kiv::Device::login(options);

    std::unique_lock<std::mutex> lock(handover->mutex);
    if (result && wait_for_channel) {
        while (!handover->abandoned && !result->connected() && Clock::now() < deadline)
            handover->changed.wait_for(lock, kPoll);
        if (!handover->abandoned && !result->connected()) {
            lock.unlock();
            result = not_connected(options);  // logs the Device out
            lock.lock();
        }
    }
    if (!handover->abandoned) {
        handover->result.emplace(std::move(result));
        lock.unlock();
        handover->changed.notify_all();
    }
}

void log_out_in_background(std::optional<kiv::Result<kiv::Device>> left)
{
    if (!left || !*left) return;
    auto device = std::make_shared<kiv::Device>(std::move(**left));
    if (!run_in_background([device] { device->close(); })) unlocked([&] { device->close(); });
}

void forget(const std::shared_ptr<Handover>& handover)
{
    Logins& l = logins();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.running.erase(std::remove(l.running.begin(), l.running.end(), handover), l.running.end());
}

}  // namespace

kiv::Result<kiv::Device> login(const kiv::LoginOptions& options, std::function<void()> silence)
{
    auto handover = std::make_shared<Handover>();
    handover->silence = std::move(silence);
    {
        Logins& l = logins();
        std::lock_guard<std::mutex> lock(l.mutex);
        if (l.refused) return kiv::Error{kiv::Errc::Closed, 0, "net_kiv_login", "the interpreter is exiting"};
        l.running.push_back(handover);
    }
    if (!run_in_background([handover, options] {
            work(handover, options);
            forget(handover);
        })) {
        forget(handover);
        return unlocked([&] { return kiv::Device::login(options); });  // where no thread can start
    }
    for (;;) {
        const bool done = unlocked([&] {
            std::unique_lock<std::mutex> lock(handover->mutex);
            return handover->changed.wait_for(lock, kSlice, [&] { return handover->result || handover->abandoned; });
        });
        if (done) {
            std::lock_guard<std::mutex> lock(handover->mutex);
            if (handover->result) return std::move(*handover->result);
            return kiv::Error{kiv::Errc::Closed, 0, "net_kiv_login", "the interpreter is exiting"};
        }
        if (PyErr_CheckSignals() != 0) {
            log_out_in_background(handover->abandon());
            throw py::error_already_set();
        }
    }
}

void abandon_every_login()
{
    std::vector<std::shared_ptr<Handover>> running;
    {
        Logins& l = logins();
        std::lock_guard<std::mutex> lock(l.mutex);
        l.refused = true;
        running = l.running;
    }
    for (auto& handover : running) log_out_in_background(handover->abandon());
}

}  // namespace kiv::python
