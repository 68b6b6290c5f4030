// kiv::detail::run_side_by_side: the selected calls run at once, which is
// what lets a Device stop many streams in about the time of one.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <kiv/detail/side_by_side.hpp>

namespace {

// Each selected call waits until every selected call has started: run one
// after the other they would never all start, and each would give up at the
// deadline.
TEST(SideBySide, SelectedCallsRunAtOnce)
{
    const std::vector<bool> wanted = {true, false, true, true, false, true};
    const std::size_t expected = 4;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t started = 0;
    std::size_t met = 0;
    std::multiset<std::size_t> called;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);

    kiv::detail::run_side_by_side(
        wanted.size(), [&](std::size_t i) { return wanted[i]; },
        [&](std::size_t i) {
            std::unique_lock<std::mutex> lock(mutex);
            called.insert(i);
            ++started;
            changed.notify_all();
            if (changed.wait_until(lock, deadline, [&] { return started == expected; })) ++met;
        });

    EXPECT_EQ(met, expected);
    EXPECT_EQ(called, (std::multiset<std::size_t>{0, 2, 3, 5}));
}

// Returns only once every call has returned.
TEST(SideBySide, ReturnsAfterTheLastCall)
{
    std::mutex mutex;
    std::vector<std::thread::id> finished;
    kiv::detail::run_side_by_side(
        3, [](std::size_t) { return true; },
        [&](std::size_t) {
            std::this_thread::yield();
            std::lock_guard<std::mutex> lock(mutex);
            finished.push_back(std::this_thread::get_id());
        });
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(finished.size(), 3u);
    EXPECT_EQ(std::set<std::thread::id>(finished.begin(), finished.end()).size(), 3u) << "one thread per call";
}

TEST(SideBySide, NothingSelectedCallsNothing)
{
    int calls = 0;
    kiv::detail::run_side_by_side(
        5, [](std::size_t) { return false; }, [&](std::size_t) { ++calls; });
    EXPECT_EQ(calls, 0);
}

}  // namespace
