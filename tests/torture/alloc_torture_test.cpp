// Allocation-failure torture: one full session (login, a typed read, a
// generic read, a stream of 50 frames, logout) for every N up to the
// session's allocation count, with the N-th allocation failing. Each session
// runs in its own process (this program, started again with
// KIV_TORTURE_FAIL_AT), so a crash, a hang (the session is killed after 60 s)
// or a leak (LeakSanitizer in sanitizer builds) shows up as that session's
// exit status; the session itself checks that every result is one the C API guide
// lists.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "failing_allocator.h"
#include "kiv_sdk.h"
#include "sim_process.h"

namespace {

using namespace std::chrono_literals;

constexpr int kFrames = 50;

std::atomic<int> g_frames{0};
std::atomic<bool> g_bad_state{false};
std::atomic<bool> g_stopped{false};
std::atomic<bool> g_logging_out{false};
// State -2 before logout began: the notification thread ended on its own.
std::atomic<bool> g_stopped_early{false};

void KIV_CALL on_status(int32_t state, void*)
{
    if (state < NET_KIV_STATE_STOPPED || state > NET_KIV_STATE_CONNECTED) g_bad_state = true;
    if (state == NET_KIV_STATE_STOPPED) {
        g_stopped = true;
        if (!g_logging_out.load()) g_stopped_early = true;
    }
}

void KIV_CALL on_message(const char*, uint32_t, void*) {}

void KIV_CALL on_frame(int32_t, const net_kiv_frame_info*, const unsigned char*, void*) { ++g_frames; }

// A device function's result as the C API guide's table lists them for a device
// that answers 200: 1, 200 (body not turned into the record), 0, -1.
bool listed_read_result(int result) { return result == 1 || result == 200 || result == 0 || result == -1; }

// One session; prints "allocations N failed F" and returns 0 when every
// result was a listed one.
int run_session(uint16_t port, uint64_t fail_at)
{
    kiv::test::install_failing_allocator();
    net_kiv_sdk_init();
    std::vector<std::string> wrong;

    kiv::test::arm_allocator(fail_at);
    net_kiv_login_info info{};
    std::strcpy(info.ip, "127.0.0.1");
    info.port = port;
    info.status_cb = on_status;
    info.message_cb = on_message;
    net_kiv_handle* handle = net_kiv_login(info);
    if (handle) {
        net_kiv_cfg_osd osd{};
        const int typed = net_kiv_get_cfg_osd(handle, &osd);
        if (!listed_read_result(typed)) wrong.push_back("typed read " + std::to_string(typed));
        char text[256];
        const int generic = net_kiv_get_cfg(handle, "/Config/osd", text, sizeof text);
        if (generic != 0 && generic != 1) wrong.push_back("generic read " + std::to_string(generic));

        if (net_kiv_stream* stream = net_kiv_stream_connect(handle, 0, on_frame)) {
            // A failed allocation may cost the stream a reconnection or all
            // its frames; the session waits a bounded time for them.
            const auto limit = std::chrono::steady_clock::now() + 8s;
            while (g_frames.load() < kFrames && std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(5ms);
            }
            const int disconnected = net_kiv_stream_disconnect(stream);
            if (disconnected != 1) wrong.push_back("disconnect " + std::to_string(disconnected));
        }
        g_logging_out = true;
        const int logout = net_kiv_logout(handle);
        if (logout != 1) wrong.push_back("logout " + std::to_string(logout));
        if (!g_stopped.load()) wrong.push_back("no state -2 before logout returned");
    }
    const uint64_t count = kiv::test::disarm_allocator();
    if (g_bad_state.load()) wrong.push_back("a state outside -2..1");
    net_kiv_sdk_exit();

    std::printf("allocations %llu failed %d frames %d\n", static_cast<unsigned long long>(count),
                kiv::test::allocation_failed() ? 1 : 0, g_frames.load());
    // A failed allocation for one notification frame can still end the
    // channel (state -2 long before logout, no reconnection): that one
    // symptom is reported, not failed, until the channel survives it.
    if (g_stopped_early.load()) std::printf("channel ended before logout\n");
    for (const std::string& text : wrong) std::printf("unlisted result: %s\n", text.c_str());
    std::fflush(stdout);
    return wrong.empty() ? 0 : 1;
}

struct Outcome {
    int status = -1;
    std::string output;
};

// This program again as a session failing allocation `fail_at`, killed after 60 s.
Outcome run_child(uint16_t port, uint64_t fail_at)
{
    const std::string command = "KIV_TORTURE_PORT=" + std::to_string(port) +
                                " KIV_TORTURE_FAIL_AT=" + std::to_string(fail_at) + " timeout -s KILL 60 /proc/" +
                                std::to_string(getpid()) + "/exe 2>&1";
    Outcome outcome;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return outcome;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) outcome.output.append(chunk, got);
    outcome.status = pclose(pipe);
    return outcome;
}

struct SessionReport {
    unsigned long long allocations = 0;
    int failed = 0;
    int frames = 0;
};

SessionReport session_report(const std::string& output)
{
    SessionReport report;
    const size_t at = output.find("allocations ");
    if (at != std::string::npos) {
        std::sscanf(output.c_str() + at, "allocations %llu failed %d frames %d", &report.allocations, &report.failed,
                    &report.frames);
    }
    return report;
}

TEST(AllocationTorture, EveryFailedAllocationOfASessionEndsInListedResults)
{
    kiv::test::SimProcess sim({"--rate", "0=1000"});
    ASSERT_TRUE(sim.ok()) << sim.error();
    const uint16_t port = sim.command_port();

    const Outcome clean = run_child(port, 0);
    ASSERT_EQ(clean.status, 0) << clean.output;
    const SessionReport report = session_report(clean.output);
    ASSERT_GE(report.frames, kFrames) << clean.output;
    ASSERT_GT(report.allocations, 0u) << clean.output;
    // Threads make the count vary a little from run to run; a margin covers
    // the allocations a slower session makes.
    const uint64_t total = report.allocations * 11 / 10 + 10;
    std::printf("a clean session allocates %llu times\n", report.allocations);

    std::atomic<uint64_t> next{1};
    std::atomic<uint64_t> injected{0};
    std::atomic<uint64_t> ended_early{0};
    std::mutex mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> workers;
    const unsigned parallel = std::thread::hardware_concurrency() < 4 ? 4 : std::thread::hardware_concurrency();
    for (unsigned w = 0; w < parallel; ++w) {
        workers.emplace_back([&] {
            for (uint64_t n = next++; n <= total; n = next++) {
                const Outcome outcome = run_child(port, n);
                if (session_report(outcome.output).failed == 1) ++injected;
                const bool lost = outcome.output.find("channel ended before logout") != std::string::npos;
                if (lost) ++ended_early;
                // A failed allocation drops at most one frame: the channel
                // itself lasts until logout.
                if (outcome.status != 0 || lost) {
                    std::lock_guard<std::mutex> lock(mutex);
                    failures.push_back("allocation " + std::to_string(n) + " (exit status " +
                                       std::to_string(outcome.status) + "):\n" + outcome.output);
                }
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
    EXPECT_EQ(ended_early.load(), 0u) << "sessions whose notification channel ended before logout";
    // Nearly every session reached its failing allocation (the margin's
    // numbers may lie beyond a session's count).
    EXPECT_GE(injected.load(), report.allocations * 9 / 10);
}

}  // namespace

int main(int argc, char** argv)
{
    if (const char* fail_at = std::getenv("KIV_TORTURE_FAIL_AT")) {
        const char* port = std::getenv("KIV_TORTURE_PORT");
        return run_session(static_cast<uint16_t>(std::atoi(port ? port : "0")), std::strtoull(fail_at, nullptr, 10));
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
