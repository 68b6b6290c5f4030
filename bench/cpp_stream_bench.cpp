// Frames per second through the C++ layer (kiv/kiv.hpp) for 64-byte frames,
// next to the C callback of BM_StreamThread in the same run:
//
//   CppStreamHandler: kiv::Stream with a lambda handler (trampoline, channel
//                     lookup, health counters, std::function call).
//   CppStreamQueue:   kiv::Stream with a queue; a consumer takes every frame
//                     with next() (a payload copy per frame, the queue's mutex).
//
// The loopback device answers login's two reads, then streams frames to
// every further connection; its notification channel is closed, so the
// Device is made with a zero time-out, which accepts that.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <kiv/kiv.hpp>

#include "loopback_servers.h"

namespace kiv::bench {
namespace {

constexpr uint32_t kPayloadLength = 32;
constexpr size_t kFrameSize = 32 + kPayloadLength;
constexpr int64_t kFramesPerIteration = 200000;

// Connections are served one after the other, in the order they come.
class LoginFrameServer : public LoopbackServer {
public:
    LoginFrameServer()
    {
        const std::string frame = make_frame(kPayloadLength);
        for (int i = 0; i < 4096; ++i) block_ += frame;
        start();
    }
    ~LoginFrameServer() override { stop(); }

private:
    void serve(int connection) override
    {
        if (!read_request_head(connection)) return;
        if (served_++ < 2) {
            // /System/network, then /System/hardware_status.
            const std::string body = "{\"heartbeatPort\":1}";
            const std::string reply =
                "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            send_all(connection, reply.data(), reply.size());
            return;
        }
        while (!stopping() && send_all(connection, block_.data(), block_.size())) {}
    }

    std::string block_;
    int served_ = 0;
};

void report_frames(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * kFramesPerIteration);
    state.SetBytesProcessed(state.iterations() * kFramesPerIteration * static_cast<int64_t>(kFrameSize));
}

std::unique_ptr<kiv::Device> login_to(uint16_t port, benchmark::State& state)
{
    kiv::LoginOptions options;
    options.port = port;
    options.timeout = std::chrono::milliseconds(0);
    kiv::Result<kiv::Device> device = kiv::Device::login(options);
    if (!device) {
        state.SkipWithError(device.error().message().c_str());
        return nullptr;
    }
    return std::make_unique<kiv::Device>(std::move(device).value());
}

void BM_CppStreamHandler(benchmark::State& state)
{
    LoginFrameServer server;
    std::unique_ptr<kiv::Device> device = login_to(server.port(), state);
    if (!device) return;
    std::atomic<int64_t> frames{0};
    kiv::Result<kiv::Stream> stream =
        device->open_stream(1, [&frames](const kiv::FrameView&) { frames.fetch_add(1, std::memory_order_relaxed); });
    if (!stream) return state.SkipWithError(stream.error().message().c_str());
    auto wait_for = [&frames](int64_t target) {
        while (frames.load(std::memory_order_relaxed) < target)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    };
    wait_for(1);  // past the first connection's pause
    for (auto _ : state) wait_for(frames.load(std::memory_order_relaxed) + kFramesPerIteration);
    stream->close();
    report_frames(state);
}

void BM_CppStreamQueue(benchmark::State& state)
{
    LoginFrameServer server;
    std::unique_ptr<kiv::Device> device = login_to(server.port(), state);
    if (!device) return;
    kiv::Result<kiv::Stream> stream = device->open_stream(1, kiv::Queue{4096});
    if (!stream) return state.SkipWithError(stream.error().message().c_str());
    if (!stream->next(std::chrono::seconds(5))) return state.SkipWithError("no first frame");
    const uint64_t dropped_before = stream->health().dropped;
    for (auto _ : state) {
        for (int64_t i = 0; i < kFramesPerIteration; ++i) {
            kiv::Result<kiv::Frame> frame = stream->next(std::chrono::seconds(5));
            if (!frame) return state.SkipWithError(frame.error().message().c_str());
            benchmark::DoNotOptimize(frame->payload.data());
        }
    }
    // Frames the consumer did not keep up with: shown beside the rate.
    state.counters["dropped"] = static_cast<double>(stream->health().dropped - dropped_before);
    stream->close();
    report_frames(state);
}

BENCHMARK(BM_CppStreamHandler)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CppStreamQueue)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
}  // namespace kiv::bench
