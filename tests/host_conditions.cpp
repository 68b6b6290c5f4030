// Conditions of a busy host, linked into every test program and switched on
// by the environment, so that any suite can run under them:
//   KIV_SIGNAL_STORM_HZ=N   a timer signal at N Hz on every thread of the
//                           process, as profilers, language runtimes and GUI
//                           toolkits raise (the CTest entries signal_storm.*);
//   KIV_OPEN_DESCRIPTORS=N  N descriptors open before the first test, so that
//                           every socket the library opens is numbered above
//                           them (the CTest entries many_descriptors.*).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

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
    explicit SignalStorm(long hertz) : period_(std::chrono::microseconds(1000000 / hertz)) {}

    void SetUp() override
    {
        struct sigaction action {};
        action.sa_handler = count_signal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, nullptr);
        thread_ = std::thread([this] {
            const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
            auto next = std::chrono::steady_clock::now();
            while (!stop_.load()) {
                signal_every_thread(self);
                next += period_;
                std::this_thread::sleep_until(next);
            }
        });
    }

    void TearDown() override
    {
        stop_.store(true);
        thread_.join();
        // The storm must have reached the code under test to prove anything.
        EXPECT_GT(g_delivered.load(), 0);
    }

private:
    std::chrono::microseconds period_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class OpenDescriptors : public testing::Environment {
public:
    explicit OpenDescriptors(int count) : count_(count) {}

    void SetUp() override
    {
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        const rlim_t wanted = static_cast<rlim_t>(count_) + 1024;
        if (limit.rlim_cur < wanted) {
            limit.rlim_cur = limit.rlim_max < wanted ? limit.rlim_max : wanted;
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        }
        if (limit.rlim_cur < wanted) GTEST_SKIP() << "the descriptor limit " << limit.rlim_cur << " is too low";
        for (int i = 0; i < count_; ++i) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            open_.push_back(fd);
        }
        ASSERT_GT(open_.back(), 1024);
    }

    void TearDown() override
    {
        for (int fd : open_) ::close(fd);
    }

private:
    int count_;
    std::vector<int> open_;
};

testing::Environment* open_descriptors()
{
    const char* count = std::getenv("KIV_OPEN_DESCRIPTORS");
    const int wanted = count ? std::atoi(count) : 0;
    if (wanted <= 0) return nullptr;
    return testing::AddGlobalTestEnvironment(new OpenDescriptors(wanted));
}

testing::Environment* const g_descriptors = open_descriptors();

testing::Environment* start_storm()
{
    const char* rate = std::getenv("KIV_SIGNAL_STORM_HZ");
    const long hertz = rate ? std::atol(rate) : 0;
    if (hertz <= 0 || hertz > 1000000) return nullptr;
    return testing::AddGlobalTestEnvironment(new SignalStorm(hertz));
}

testing::Environment* const g_storm = start_storm();

}  // namespace
