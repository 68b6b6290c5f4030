// A host that raises a timer signal at a high rate on every thread of the
// process, as profilers, language runtimes and GUI toolkits do. Linked into
// every test program; active only when KIV_SIGNAL_STORM_HZ names a rate, so
// any suite can be run under it (the CTest entries signal_storm.* do).
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<long> g_delivered{0};

void count_signal(int) { g_delivered.fetch_add(1, std::memory_order_relaxed); }

// Sends the signal to every thread of the process except the caller.
void signal_every_thread(pid_t self)
{
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return;
    const pid_t process = getpid();
    while (dirent* entry = readdir(tasks)) {
        const pid_t thread = static_cast<pid_t>(std::atoi(entry->d_name));
        if (thread > 0 && thread != self) syscall(SYS_tgkill, process, thread, SIGALRM);
    }
    closedir(tasks);
}

class SignalStorm : public testing::Environment {
public:
    explicit SignalStorm(long hertz) : m_period(std::chrono::microseconds(1000000 / hertz)) {}

    void SetUp() override
    {
        struct sigaction action {};
        action.sa_handler = count_signal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, nullptr);
        m_thread = std::thread([this] {
            const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
            auto next = std::chrono::steady_clock::now();
            while (!m_stop.load()) {
                signal_every_thread(self);
                next += m_period;
                std::this_thread::sleep_until(next);
            }
        });
    }

    void TearDown() override
    {
        m_stop.store(true);
        m_thread.join();
        // The storm must have reached the code under test to prove anything.
        EXPECT_GT(g_delivered.load(), 0);
    }

private:
    std::chrono::microseconds m_period;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

testing::Environment* start_storm()
{
    const char* rate = std::getenv("KIV_SIGNAL_STORM_HZ");
    const long hertz = rate ? std::atol(rate) : 0;
    if (hertz <= 0 || hertz > 1000000) return nullptr;
    return testing::AddGlobalTestEnvironment(new SignalStorm(hertz));
}

testing::Environment* const g_storm = start_storm();

}  // namespace
