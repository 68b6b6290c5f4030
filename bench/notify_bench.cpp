// Timing and cost of the connection: notification latency, idle CPU, login,
// logout, stream stop in the reconnect pause and the heartbeat period, for
// this build's libkiv_sdk.so and, in the same run, for a baseline build of the
// library (scripts/bench/build-baseline.sh), both loaded with dlopen and driven
// through the exports alone.
//
//   kiv_notify_bench [--baseline PATH/libkiv_sdk.so] [--library PATH] [--logins N] [--seconds S]
#include <dlfcn.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kiv_sdk.h"
#include "notify_device.h"

namespace kiv::bench {
namespace {

using namespace std::chrono_literals;

// The exports of one loaded build as function pointers, so that the same measuring code can drive
// either library. load() must have returned true before a pointer is called. The library is not
// unloaded again and stays mapped until the process ends.
struct Api {
    const char* path = nullptr;
    void* library = nullptr;
    int(KIV_CALL* sdk_init)() = nullptr;
    int(KIV_CALL* sdk_exit)() = nullptr;
    net_kiv_handle*(KIV_CALL* login)(net_kiv_login_info) = nullptr;
    int(KIV_CALL* logout)(net_kiv_handle*) = nullptr;
    net_kiv_stream*(KIV_CALL* stream_connect)(net_kiv_handle*, int, net_kiv_stream_cb) = nullptr;
    int(KIV_CALL* stream_disconnect)(net_kiv_stream*) = nullptr;

    // The type of the member passed in decides the cast, so the pointer declarations above have to
    // match the signatures of the exports; dlsym knows only names.
    template <typename F>
    bool resolve(F& function, const char* name)
    {
        function = reinterpret_cast<F>(::dlsym(library, name));
        return function != nullptr;
    }
    bool load(const char* library_path)
    {
        path = library_path;
        // Local symbols: two builds of the library live side by side.
        library = ::dlopen(library_path, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            std::fprintf(stderr, "cannot load %s: %s\n", library_path, ::dlerror());
            return false;
        }
        // The chain ends at the first name that is not found, so a build that lacks one of these
        // exports is refused as a whole.
        return resolve(sdk_init, "net_kiv_sdk_init") && resolve(sdk_exit, "net_kiv_sdk_exit") &&
               resolve(login, "net_kiv_login") && resolve(logout, "net_kiv_logout") &&
               resolve(stream_connect, "net_kiv_stream_connect") &&
               resolve(stream_disconnect, "net_kiv_stream_disconnect");
    }
};

// What one login's callbacks saw; written by its notification thread only
// and read after logout has joined it.
struct Login {
    // Number of arrival times kept. The heartbeats counter goes on past it, so a reader must clamp
    // the counter before using it as an index bound.
    static constexpr int kMaxHeartbeats = 16;
    std::atomic<int> connected{0};
    int heartbeats = 0;
    int64_t heartbeat_ns[kMaxHeartbeats] = {};
    std::vector<double> latency_ms;      // send -> message callback, in arrival order
    std::vector<int64_t> latency_at_ns;  // when each arrived
};

// Only ever sets the flag: a later state does not clear it, so it says that the login was
// connected at some time, not that it still is.
void KIV_CALL on_status(int32_t state, void* user)
{
    if (state == NET_KIV_STATE_CONNECTED) static_cast<Login*>(user)->connected.store(1);
}

void KIV_CALL on_message(const char* text, uint32_t length, void* user)
{
    // The clock is read before the text is copied and searched, so that this work does not count
    // as latency.
    const int64_t now = monotonic_ns();
    Login& login = *static_cast<Login*>(user);
    // The text comes with a length, and the copy adds the terminating null that strtoll relies on
    // below.
    std::string body(text, length);
    if (body.find("\"Heartbeat\"") != std::string::npos) {
        if (login.heartbeats < Login::kMaxHeartbeats) login.heartbeat_ns[login.heartbeats] = now;
        ++login.heartbeats;
        return;
    }
    // Messages without a send time are ignored and leave no sample.
    size_t at = body.find(kSentNsMember);
    if (at == std::string::npos) return;
    // sizeof counts the null at the end of the member text, hence the - 1: parsing starts at the
    // first character after the member.
    const int64_t sent = std::strtoll(body.c_str() + at + sizeof kSentNsMember - 1, nullptr, 10);
    // The difference means something only if the device stamps with the same clock that
    // monotonic_ns() reads. Nanoseconds / 1e6 gives milliseconds.
    login.latency_ms.push_back(static_cast<double>(now - sent) / 1e6);
    login.latency_at_ns.push_back(now);
}

void KIV_CALL on_frame(int32_t, const net_kiv_frame_info*, const unsigned char*, void*) {}

// The library gets the address of `login` as user data for its callbacks, so the Login must stay
// in place and alive until the handle is logged out.
net_kiv_login_info login_info(uint16_t port, Login& login)
{
    net_kiv_login_info info{};
    std::memcpy(info.ip, "127.0.0.1", sizeof "127.0.0.1");
    info.port = port;
    info.user_data = &login;
    info.status_cb = on_status;
    info.message_cb = on_message;
    return info;
}

double ms_since(std::chrono::steady_clock::time_point begin)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

// Picks the value at the nearest rank, without interpolation, for p from 0 to 1; p = 0 gives the
// minimum and p = 1 the maximum. With 30 values, p = 0.5 gives 14.5 + 0.5 = 15, the 16th smallest.
// Sorting works on a copy, so the caller's arrival order survives. An empty list gives 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

double mean(const std::vector<double>& values)
{
    double sum = 0;
    for (double v : values) sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// Counts the CPU time of all threads of this process, the library's included, but not that of the
// forked device.
double process_cpu_seconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The results for one build. Latency, login, logout and stop figures are in milliseconds, the
// heartbeat periods in seconds and the growth in milliseconds per second. A measurement that
// returns early leaves its figures at 0.
struct Figures {
    double latency_p50 = 0, latency_p99 = 0, latency_max = 0, latency_growth = 0;
    size_t latency_samples = 0;
    double idle_cores = 0;
    int idle_connected = 0;
    double login_median = 0, login_max = 0;
    double logout_median = 0, logout_max = 0;
    double stop_mean = 0, stop_max = 0;
    double period_mean = 0, period_min = 0, period_max = 0;
    size_t periods = 0;
};

// One notification every 20 ms for `seconds`: latency percentiles, and how the
// latency moves over the run (the mean of the last second against the first).
void measure_latency(const Api& api, uint16_t port, int seconds, Figures& figures)
{
    Login login;
    net_kiv_handle* handle = api.login(login_info(port, login));
    if (!handle) return;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Logout comes before the vectors are read, since the notification thread appends to them
    // until then.
    api.logout(handle);
    figures.latency_samples = login.latency_ms.size();
    figures.latency_p50 = percentile(login.latency_ms, 0.50);
    figures.latency_p99 = percentile(login.latency_ms, 0.99);
    figures.latency_max = percentile(login.latency_ms, 1.0);
    // With fewer than 100 samples, about 2 s of notifications, the growth stays 0 while the
    // percentiles set above remain.
    if (login.latency_ms.size() < 100) return;
    const int64_t first_at = login.latency_at_ns.front(), last_at = login.latency_at_ns.back();
    std::vector<double> first, last;
    for (size_t i = 0; i < login.latency_ms.size(); ++i) {
        if (login.latency_at_ns[i] < first_at + 1000000000) first.push_back(login.latency_ms[i]);
        if (login.latency_at_ns[i] > last_at - 1000000000) last.push_back(login.latency_ms[i]);
    }
    // Each mean stands for the middle of its one-second window, so the two lie one second less
    // apart than the first and last arrival. Over 20 s, means of 0.10 and 0.29 ms give 0.19 / 19 =
    // 0.01 ms per s.
    const double span_s = static_cast<double>(last_at - first_at) / 1e9 - 1.0;
    figures.latency_growth = span_s > 0 ? (mean(last) - mean(first)) / span_s : 0;
}

// `count` logins that only exchange heartbeats: the process's CPU over the
// window, and the heartbeat period seen by every login.
void measure_idle(const Api& api, uint16_t port, int count, int seconds, Figures& figures)
{
    // Each Login is allocated on its own so that its address, which the callbacks hold, does not
    // change when the vector grows.
    std::vector<std::unique_ptr<Login>> logins;
    std::vector<net_kiv_handle*> handles;
    for (int i = 0; i < count; ++i) {
        logins.push_back(std::make_unique<Login>());
        // A failed login leaves a null entry, which the logout loop skips; its Login then adds
        // nothing to the connected count.
        handles.push_back(api.login(login_info(port, *logins.back())));
    }
    // Gives the logins time to settle, so that the cost of connecting stays out of the CPU window.
    std::this_thread::sleep_for(200ms);
    const double cpu_before = process_cpu_seconds();
    const auto begin = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = ms_since(begin) / 1000.0;
    // CPU seconds per second of wall time: 0.22 s over 11 s is 0.02 core. It is taken before the
    // logouts, so their work is not included.
    figures.idle_cores = (process_cpu_seconds() - cpu_before) / wall;
    for (size_t i = 0; i < handles.size(); ++i) {
        if (handles[i]) api.logout(handles[i]);
    }

    std::vector<double> periods;
    for (const auto& login : logins) {
        figures.idle_connected += login->connected.load();
        // The counter may exceed the stored times, hence the clamp. n stored times give n - 1
        // periods, so a login with fewer than two heartbeats adds none.
        const int seen = std::min(login->heartbeats, Login::kMaxHeartbeats);
        for (int k = 1; k < seen; ++k) {
            periods.push_back(static_cast<double>(login->heartbeat_ns[k] - login->heartbeat_ns[k - 1]) / 1e9);
        }
    }
    figures.periods = periods.size();
    figures.period_mean = mean(periods);
    figures.period_min = percentile(periods, 0.0);
    figures.period_max = percentile(periods, 1.0);
}

// Login against a ready device, and logout of the connected handle once its
// thread has settled into waiting.
void measure_login_logout(const Api& api, uint16_t port, int rounds, Figures& figures)
{
    std::vector<double> logins, logouts;
    for (int i = 0; i < rounds; ++i) {
        Login login;
        auto begin = std::chrono::steady_clock::now();
        net_kiv_handle* handle = api.login(login_info(port, login));
        // The time is recorded before the null check, so a failed login counts among the login
        // times but yields no logout time.
        logins.push_back(ms_since(begin));
        if (!handle) continue;
        std::this_thread::sleep_for(50ms);
        begin = std::chrono::steady_clock::now();
        api.logout(handle);
        logouts.push_back(ms_since(begin));
    }
    figures.login_median = percentile(logins, 0.5);
    figures.login_max = percentile(logins, 1.0);
    figures.logout_median = percentile(logouts, 0.5);
    figures.logout_max = percentile(logouts, 1.0);
}

// A stream is disconnected at a random moment of its first reconnect pause.
void measure_stream_stop(const Api& api, uint16_t port, int rounds, Figures& figures)
{
    Login login;
    net_kiv_handle* handle = api.login(login_info(port, login));
    if (!handle) return;
    // The constant seed gives both builds the same sequence of waits, so their stop times can be
    // compared.
    std::mt19937 random(12);
    std::uniform_int_distribution<int> moment(0, 900);
    std::vector<double> stops;
    for (int i = 0; i < rounds; ++i) {
        net_kiv_stream* stream = api.stream_connect(handle, 0, on_frame);
        if (!stream) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        // The clock starts after the random wait, so only the disconnect call itself is timed.
        auto begin = std::chrono::steady_clock::now();
        api.stream_disconnect(stream);
        stops.push_back(ms_since(begin));
    }
    api.logout(handle);
    figures.stop_mean = mean(stops);
    figures.stop_max = percentile(stops, 1.0);
}

// Runs every measurement on one build between its sdk_init and sdk_exit. They go one after the
// other because the idle figure covers the CPU of the whole process and would take in the work of
// anything running beside it. Each step logs out its handles before the next begins.
Figures measure(const Api& api, const NotifyDevicePorts& ports, int logins, int seconds)
{
    std::fprintf(stderr, "measuring %s\n", api.path);
    Figures figures;
    api.sdk_init();
    measure_login_logout(api, ports.quiet_command, 30, figures);
    measure_stream_stop(api, ports.quiet_command, 12, figures);
    measure_latency(api, ports.talking_command, seconds, figures);
    // The window is fixed at 11 s and does not follow --seconds: with a heartbeat every 5 s it
    // holds at least two, the fewest that give a period.
    measure_idle(api, ports.quiet_command, logins, 11, figures);
    api.sdk_exit();
    return figures;
}

// The attribute lets the compiler check the arguments against the format, as it does for printf.
std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string text(const char* format, ...)
{
    char buffer[256];
    va_list arguments;
    va_start(arguments, format);
    // Text beyond 255 characters is cut off, and the result is still terminated.
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return buffer;
}

void print_row(const char* figure, const std::string& baseline, const std::string& library, const char* goal)
{
    std::printf("| %s | %s | %s | %s |\n", figure, baseline.c_str(), library.c_str(), goal);
}

// Prints a Markdown table with one row per figure; a null baseline shows as "-". The goals are
// plain text: no figure is compared with them, and a missed goal does not change the exit code.
void print(const Figures* baseline, const Figures& library, int logins, int seconds)
{
    auto both = [&](auto format) {
        return std::make_pair(baseline ? format(*baseline) : std::string("-"), format(library));
    };
    std::printf("| figure | baseline | this build | goal |\n|---|---|---|---|\n");
    // One formatter serves both columns, so the two builds are shown in the same form and units.
    auto row = [&](const char* figure, auto format, const char* goal) {
        auto [b, l] = both(format);
        print_row(figure, b, l, goal);
    };
    std::string latency_name =
        text("notification latency, one every %d ms for %d s: p50 / p99 / max, drift", kTalkingPeriodMs, seconds);
    row(
        latency_name.c_str(),
        [](const Figures& f) {
            // The + flag prints the sign of the drift, so a latency that falls over the run shows
            // as negative.
            return text("%.2f / %.2f / %.2f ms, %+.2f ms per s (%zu)", f.latency_p50, f.latency_p99, f.latency_max,
                        f.latency_growth, f.latency_samples);
        },
        "p99 <= 1 ms, not growing");
    std::string idle_name = text("CPU of %d idle logins (heartbeats answered)", logins);
    row(
        idle_name.c_str(),
        [](const Figures& f) { return text("%.4f core (%d connected)", f.idle_cores, f.idle_connected); },
        "<= 0.02 core");
    row(
        "net_kiv_login against a ready device: median (max)",
        [](const Figures& f) { return text("%.2f ms (%.2f)", f.login_median, f.login_max); }, "<= 3 ms");
    row(
        "net_kiv_logout of a connected handle: median (max)",
        [](const Figures& f) { return text("%.2f ms (%.2f)", f.logout_median, f.logout_max); }, "<= 2 ms");
    row(
        "net_kiv_stream_disconnect in the reconnect pause: mean (max)",
        [](const Figures& f) { return text("%.1f ms (%.1f)", f.stop_mean, f.stop_max); }, "<= 20 ms");
    row(
        "heartbeat period: mean (min..max)",
        [](const Figures& f) {
            return text("%.3f s (%.3f..%.3f, %zu periods)", f.period_mean, f.period_min, f.period_max, f.periods);
        },
        "5.0 s +- 2 %");
}

}  // namespace
}  // namespace kiv::bench

// Returns 0 once the table is printed, 1 when the device or a library cannot be started or loaded,
// and 2 for a bad command line.
int main(int argc, char** argv)
{
    using namespace kiv::bench;
    // The device is forked before any thread exists.
    NotifyDevice device;
    if (!device.ok()) {
        std::fprintf(stderr, "the loopback device did not start\n");
        return 1;
    }

    const char* library_path = KIV_LIBRARY_PATH;
    const char* baseline_path = nullptr;
    int logins = 256, seconds = 20;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        // Each option needs a value after it; an option name that comes last fails the i + 1 test
        // and ends at the usage text.
        if (option == "--baseline" && i + 1 < argc) {
            baseline_path = argv[++i];
        } else if (option == "--library" && i + 1 < argc) {
            library_path = argv[++i];
        } else if (option == "--logins" && i + 1 < argc) {
            logins = std::atoi(argv[++i]);
        } else if (option == "--seconds" && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--baseline LIB] [--library LIB] [--logins N] [--seconds S]\n", argv[0]);
            return 2;
        }
    }
    // Two descriptors per login, and two builds one after the other.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        // A process may raise its soft limit up to the hard one without privileges. If the call
        // fails, the old limit stays and the run goes on.
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    Api library, baseline;
    // Both libraries are loaded before anything is measured, so a wrong path ends the run at once
    // and not after the first build's measurements.
    if (!library.load(library_path)) return 1;
    if (baseline_path && !baseline.load(baseline_path)) return 1;

    Figures baseline_figures;
    // Both builds run against the same device process with the same settings, which keeps the two
    // columns comparable.
    if (baseline_path) baseline_figures = measure(baseline, device.ports(), logins, seconds);
    Figures library_figures = measure(library, device.ports(), logins, seconds);
    print(baseline_path ? &baseline_figures : nullptr, library_figures, logins, seconds);
    return 0;
}
