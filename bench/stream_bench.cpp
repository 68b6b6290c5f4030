// The stream thread against the receive loops a host developer would write,
// on the same loopback sender, in one run.
//
//   naive:   a blocking receive of each 32-byte header, then of its payload
//            (MSG_WAITALL), into a payload buffer.
//   ideal:   the limit of reading ahead: 64 KiB receives, headers and
//            payloads of up to 16 KiB used where they lie in the buffer,
//            larger payloads received straight into the payload buffer.
//   library: net_kiv_stream_connect and a callback that counts.
//
// BM_StreamThroughput/<payload bytes>/<loop receive buffer> measures the
// three in turn, five rounds of half a second each, and reports the best
// frames/s of each and the library's ratio to the others. BM_StreamLatency
// sends one frame every millisecond stamped with the sender's clock and
// reports send-to-delivery p50/p99 for the naive loop and the library.
// BM_StreamStopInPause times net_kiv_stream_disconnect while the thread
// waits out its reconnect pause, next to what remained of the pause (what
// a stop that waits the pause out costs).
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "kiv_handle.h"
#include "kiv_sdk.h"
#include "loopback.h"
#include "loopback_servers.h"

namespace kiv::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kWindow = 500ms;
constexpr int kRounds = 5;
constexpr size_t kReadAhead = 64 * 1024;
constexpr uint32_t kInPlaceMax = 16 * 1024;
const char kRequest[] = "GET /Stream?Channel=1 HTTP/1.0\r\n\r\n";

uint32_t header_length(const unsigned char* header)
{
    uint32_t length;
    std::memcpy(&length, header + 28, sizeof length);
    return length;
}

bool recv_exactly(int fd, unsigned char* buffer, size_t size)
{
    return size == 0 || ::recv(fd, buffer, size, MSG_WAITALL) == static_cast<ssize_t>(size);
}

// A stream client; `receive_buffer` 0 keeps the kernel's self-tuning buffer.
int open_client(uint16_t port, int receive_buffer = 0)
{
    int fd = kiv::sim::connect_loopback(port, receive_buffer);
    if (fd >= 0) send_all(fd, kRequest, sizeof kRequest - 1);
    return fd;
}

// The loop a host writes by hand. `on_frame(header, payload)` per frame;
// false from it (or a failed receive) ends the loop.
template <typename OnFrame>
void naive_loop(int fd, OnFrame on_frame)
{
    unsigned char header[32];
    std::vector<unsigned char> payload(NET_KIV_MAX_PAYLOAD);
    for (;;) {
        if (!recv_exactly(fd, header, sizeof header)) return;
        const uint32_t length = header_length(header);
        if (length > NET_KIV_MAX_PAYLOAD || !recv_exactly(fd, payload.data(), length)) return;
        if (!on_frame(header, payload.data())) return;
    }
}

// Reading ahead with nothing else around it.
template <typename OnFrame>
void ideal_loop(int fd, OnFrame on_frame)
{
    std::vector<unsigned char> ahead(kReadAhead);
    std::vector<unsigned char> payload(NET_KIV_MAX_PAYLOAD);
    size_t begin = 0;
    size_t end = 0;
    bool greedy = true;
    auto fill = [&](size_t count) {
        if (end - begin >= count) return true;
        if (kReadAhead - begin < count) {
            std::memmove(ahead.data(), ahead.data() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        while (end - begin < count) {
            size_t wanted = greedy ? kReadAhead - end : count - (end - begin);
            ssize_t n = ::recv(fd, ahead.data() + end, wanted, 0);
            if (n <= 0) return false;
            end += static_cast<size_t>(n);
        }
        return true;
    };
    for (;;) {
        if (!fill(32)) return;
        const unsigned char* header = ahead.data() + begin;
        const uint32_t length = header_length(header);
        unsigned char copy[32];
        if (length <= kInPlaceMax) {
            greedy = true;
            if (!fill(32 + length)) return;
            header = ahead.data() + begin;
            begin += 32 + length;
            if (!on_frame(header, header + 32)) return;
        } else {
            greedy = false;
            std::memcpy(copy, header, sizeof copy);
            begin += 32;
            size_t done = std::min<size_t>(length, end - begin);
            std::memcpy(payload.data(), ahead.data() + begin, done);
            begin += done;
            while (done < length) {
                ssize_t n = ::recv(fd, payload.data() + done, length - done, 0);
                if (n <= 0) return;
                done += static_cast<size_t>(n);
            }
            if (!on_frame(copy, payload.data())) return;
        }
        if (begin == end) begin = end = 0;
    }
}

// Frames per second of a hand-written loop over one window.
template <typename Loop>
double loop_rate(uint16_t port, int receive_buffer, Loop loop)
{
    int fd = open_client(port, receive_buffer);
    int64_t frames = 0;
    Clock::time_point start{};
    Clock::time_point stop{};
    loop(fd, [&](const unsigned char*, const unsigned char* payload) {
        benchmark::DoNotOptimize(payload);
        if (frames++ == 0) start = Clock::now();
        if ((frames & 63) != 0) return true;
        stop = Clock::now();
        return stop - start < kWindow;
    });
    ::close(fd);
    return static_cast<double>(frames - 1) / std::chrono::duration<double>(stop - start).count();
}

std::atomic<int64_t> g_frames{0};

void KIV_CALL count_frame(int32_t, const net_kiv_frame_info*, const unsigned char* payload, void*)
{
    benchmark::DoNotOptimize(payload);
    g_frames.fetch_add(1, std::memory_order_relaxed);
}

void fill_handle(net_kiv_handle& handle, uint16_t port, void* user_data)
{
    std::strcpy(handle.ip, "127.0.0.1");
    handle.command_port = port;
    handle.timeout_ms = 3000;
    handle.user_data = user_data;
}

// Frames per second the library delivers over one window, after the first.
double library_rate(uint16_t port)
{
    net_kiv_handle handle;
    fill_handle(handle, port, nullptr);
    g_frames.store(0);
    net_kiv_stream* stream = net_kiv_stream_connect(&handle, 1, count_frame);
    while (g_frames.load() == 0) std::this_thread::sleep_for(1ms);
    const int64_t first = g_frames.load();
    const auto start = Clock::now();
    std::this_thread::sleep_for(kWindow);
    const int64_t last = g_frames.load();
    const auto stop = Clock::now();
    net_kiv_stream_disconnect(stream);
    return static_cast<double>(last - first) / std::chrono::duration<double>(stop - start).count();
}

void BM_StreamThroughput(benchmark::State& state)
{
    net_kiv_sdk_init();
    const auto length = static_cast<uint32_t>(state.range(0));
    const auto receive_buffer = static_cast<int>(state.range(1));
    double naive = 0;
    double ideal = 0;
    double library = 0;
    for (auto _ : state) {
        FrameServer server(make_frame(length));
        for (int round = 0; round < kRounds; ++round) {
            naive = std::max(naive, loop_rate(server.port(), receive_buffer,
                                              [](int fd, auto on_frame) { naive_loop(fd, on_frame); }));
            ideal = std::max(ideal, loop_rate(server.port(), receive_buffer,
                                              [](int fd, auto on_frame) { ideal_loop(fd, on_frame); }));
            library = std::max(library, library_rate(server.port()));
        }
    }
    state.counters["naive_fps"] = naive;
    state.counters["ideal_fps"] = ideal;
    state.counters["library_fps"] = library;
    state.counters["library_MBps"] = library * (32.0 + length) / 1e6;
    state.counters["lib/naive"] = library / naive;
    state.counters["lib/ideal"] = library / ideal;
}

// --- Delivery latency ------------------------------------------------------

constexpr int kLatencyFrames = 3000;  // one per millisecond
constexpr uint32_t kLatencyPayload = 64;

double percentile_us(std::vector<int64_t> samples, double fraction)
{
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    size_t index = static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1));
    return static_cast<double>(samples[index]) / 1000.0;
}

int64_t stamp_of(const unsigned char* payload)
{
    int64_t stamp;
    std::memcpy(&stamp, payload, sizeof stamp);
    return stamp;
}

std::vector<int64_t> naive_latencies()
{
    PacedFrameServer server(kLatencyPayload, 1000, kLatencyFrames);
    std::vector<int64_t> samples;
    samples.reserve(kLatencyFrames);
    int fd = open_client(server.port());
    auto on_frame = [&](const unsigned char*, const unsigned char* payload) {
        samples.push_back(steady_ns() - stamp_of(payload));
        return samples.size() < static_cast<size_t>(kLatencyFrames);
    };
    naive_loop(fd, on_frame);
    ::close(fd);
    return samples;
}

struct LatencyLog {
    std::vector<int64_t> samples;
    std::atomic<int> count{0};
};

void KIV_CALL record_latency(int32_t, const net_kiv_frame_info*, const unsigned char* payload, void* user_data)
{
    const int64_t now = steady_ns();
    auto* log = static_cast<LatencyLog*>(user_data);
    int i = log->count.load(std::memory_order_relaxed);
    if (i < kLatencyFrames) log->samples[static_cast<size_t>(i)] = now - stamp_of(payload);
    log->count.store(i + 1, std::memory_order_release);
}

std::vector<int64_t> library_latencies()
{
    PacedFrameServer server(kLatencyPayload, 1000, kLatencyFrames);
    LatencyLog log;
    log.samples.resize(kLatencyFrames);
    net_kiv_handle handle;
    fill_handle(handle, server.port(), &log);
    net_kiv_stream* stream = net_kiv_stream_connect(&handle, 1, record_latency);
    while (log.count.load(std::memory_order_acquire) < kLatencyFrames) std::this_thread::sleep_for(10ms);
    net_kiv_stream_disconnect(stream);
    return log.samples;
}

void BM_StreamLatency(benchmark::State& state)
{
    net_kiv_sdk_init();
    std::vector<int64_t> naive;
    std::vector<int64_t> library;
    for (auto _ : state) {
        naive = naive_latencies();
        library = library_latencies();
    }
    state.counters["naive_p50_us"] = percentile_us(naive, 0.50);
    state.counters["naive_p99_us"] = percentile_us(naive, 0.99);
    state.counters["library_p50_us"] = percentile_us(library, 0.50);
    state.counters["library_p99_us"] = percentile_us(library, 0.99);
}

// --- Disconnect during the reconnect pause --------------------------------

void KIV_CALL ignore_frame(int32_t, const net_kiv_frame_info*, const unsigned char*, void*) {}

void BM_StreamStopInPause(benchmark::State& state)
{
    net_kiv_sdk_init();
    // Answers every request with a bare status line and closes: the thread
    // finds no frame, says "Bye" and pauses before the next connection.
    HttpServer server("HTTP/1.0 404 Not Found\r\n\r\n");
    net_kiv_handle handle;
    fill_handle(handle, server.port(), nullptr);
    std::vector<double> stop_ms;
    std::vector<double> pause_left_ms;
    int delay_ms = 100;
    for (auto _ : state) {
        const int seen = server.connections();
        net_kiv_stream* stream = net_kiv_stream_connect(&handle, 1, ignore_frame);
        while (server.connections() == seen) std::this_thread::sleep_for(1ms);
        // The refusal takes well under a millisecond; the pause starts then.
        const auto pause_start = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        const auto before = Clock::now();
        net_kiv_stream_disconnect(stream);
        const auto after = Clock::now();
        stop_ms.push_back(std::chrono::duration<double, std::milli>(after - before).count());
        pause_left_ms.push_back(1000.0 - std::chrono::duration<double, std::milli>(before - pause_start).count());
        delay_ms = delay_ms % 900 + 200;  // 100, 300, 500, 700, 900, 100, ...
    }
    auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) sum += x;
        return v.empty() ? 0 : sum / static_cast<double>(v.size());
    };
    state.counters["stop_mean_ms"] = mean(stop_ms);
    state.counters["stop_max_ms"] = stop_ms.empty() ? 0 : *std::max_element(stop_ms.begin(), stop_ms.end());
    state.counters["pause_left_mean_ms"] = mean(pause_left_ms);
}

// Second argument: the loops' socket receive buffer. The library's sockets
// have 512 KiB (524288); with the same buffer the loops differ from the
// library in their reading code only. The last two rows give the loops the
// kernel's self-tuning buffer instead, as a host's own socket has it.
BENCHMARK(BM_StreamThroughput)
    ->ArgNames({"payload", "loop_rcvbuf"})
    ->Args({64, 524288})
    ->Args({4096, 524288})
    ->Args({65536, 524288})
    ->Args({1 << 20, 524288})
    ->Args({65536, 0})
    ->Args({1 << 20, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StreamLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamStopInPause)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kiv::bench
