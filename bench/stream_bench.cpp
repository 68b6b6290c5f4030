// Frames per second of the stream thread for 64-byte frames (32-byte header
// and 32 bytes of payload), next to raw receive loops on the same loopback.
//
//   RawFrameByFrame: a blocking recv of each header, then of each payload --
//                    the two receives per frame that any reader of this wire
//                    form needs, with nothing else around them.
//   RawBulk:         large recvs, frames counted by bytes: the loopback limit.
//   StreamThread:    net_kiv_stream_connect and its callback.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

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

constexpr uint32_t kPayloadLength = 32;
constexpr size_t kFrameSize = 32 + kPayloadLength;
constexpr int64_t kFramesPerIteration = 200000;
const char kRequest[] = "GET /Stream?Channel=1 HTTP/1.0\r\n\r\n";

bool recv_exactly(int fd, char* buffer, size_t size)
{
    return ::recv(fd, buffer, size, MSG_WAITALL) == static_cast<ssize_t>(size);
}

void report_frames(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * kFramesPerIteration);
    state.SetBytesProcessed(state.iterations() * kFramesPerIteration * static_cast<int64_t>(kFrameSize));
}

void BM_RawFrameByFrame(benchmark::State& state)
{
    FrameServer server(make_frame(kPayloadLength));
    int fd = kivsim::connect_loopback(server.port());
    send_all(fd, kRequest, sizeof kRequest - 1);
    char header[32];
    std::vector<char> payload(NET_KIV_MAX_PAYLOAD);
    for (auto _ : state) {
        for (int64_t i = 0; i < kFramesPerIteration; ++i) {
            if (!recv_exactly(fd, header, sizeof header)) state.SkipWithError("header");
            uint32_t length;
            std::memcpy(&length, header + 28, sizeof length);
            if (!recv_exactly(fd, payload.data(), length)) state.SkipWithError("payload");
        }
        benchmark::DoNotOptimize(payload.data());
    }
    ::close(fd);
    report_frames(state);
}

void BM_RawBulk(benchmark::State& state)
{
    FrameServer server(make_frame(kPayloadLength));
    int fd = kivsim::connect_loopback(server.port());
    send_all(fd, kRequest, sizeof kRequest - 1);
    std::vector<char> buffer(1 << 18);
    for (auto _ : state) {
        size_t remaining = kFramesPerIteration * kFrameSize;
        while (remaining > 0) {
            ssize_t n = ::recv(fd, buffer.data(), std::min(remaining, buffer.size()), 0);
            if (n <= 0) {
                state.SkipWithError("recv");
                break;
            }
            remaining -= static_cast<size_t>(n);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    ::close(fd);
    report_frames(state);
}

std::atomic<int64_t> g_frames{0};

void KIV_CALL count_frame(int32_t, const net_kiv_frame_info*, const unsigned char*, void*)
{
    g_frames.fetch_add(1, std::memory_order_relaxed);
}

void wait_for_frames(int64_t target)
{
    while (g_frames.load(std::memory_order_relaxed) < target) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void BM_StreamThread(benchmark::State& state)
{
    net_kiv_sdk_init();
    FrameServer server(make_frame(kPayloadLength));
    net_kiv_handle handle;
    std::strcpy(handle.ip, "127.0.0.1");
    handle.command_port = server.port();
    handle.timeout_ms = 3000;
    g_frames.store(0);
    net_kiv_stream* stream = net_kiv_stream_connect(&handle, 1, count_frame);
    wait_for_frames(1);  // past the first connection's pause
    for (auto _ : state) wait_for_frames(g_frames.load(std::memory_order_relaxed) + kFramesPerIteration);
    net_kiv_stream_disconnect(stream);
    report_frames(state);
}

BENCHMARK(BM_RawFrameByFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RawBulk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_StreamThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
}  // namespace kiv::bench
