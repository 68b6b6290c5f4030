// Frames per second through the C++ layer (kiv/kiv.hpp) next to the C
// callback, on the same kind of loopback sender, in one run:
//
//   c:       net_kiv_stream_connect and a callback that counts.
//   handler: kiv::Stream with a lambda handler that counts (trampoline,
//            channel lookup, health counters, std::function call).
//   queue:   kiv::Stream with a queue of 4096; a consumer takes every frame
//            with next() (one payload copy per frame, the queue's mutex).
//
// BM_CppStream/<payload bytes> measures the three in turn, five rounds of
// half a second each, and reports the best frames/s of each, the ratios to
// the C callback, and the frames the queue pushed out while its consumer was
// behind. The C++ layer logs in to a sender that answers login's two reads
// and then streams; its notification channel is closed, so the Device is
// made with a zero time-out, which accepts that.
//
// BM_DecodePose measures what decoding costs a handler, on pose frames of
// the documented device (28-byte payload, 60 bytes with the header), in
// alternating rounds: `off` (a layout that calls the channel raw, a handler
// that counts) and `on` (the channel's pose layout, so delivery checks each
// payload against it, and a handler that decodes view.pose()). It reports
// the best frames/s of each and decode_cost = 1 - on/off, the share of a
// frame's delivery that decoding takes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <kiv/kiv.hpp>

#include "kiv_handle.h"
#include "loopback_servers.h"

namespace kiv::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kWindow = 500ms;
constexpr int kRounds = 5;

// Connections are served one after the other, in the order they come.
class LoginFrameServer : public LoopbackServer {
public:
    explicit LoginFrameServer(const std::string& frame)
    {
        while (block_.size() < (1u << 18)) block_ += frame;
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

// Frames per second of `count` over one window, after the first frame.
double rate_of(const std::atomic<int64_t>& count)
{
    while (count.load() == 0) std::this_thread::sleep_for(1ms);
    const int64_t first = count.load();
    const auto start = Clock::now();
    std::this_thread::sleep_for(kWindow);
    const int64_t last = count.load();
    return static_cast<double>(last - first) / std::chrono::duration<double>(Clock::now() - start).count();
}

std::atomic<int64_t> g_frames{0};

void KIV_CALL count_frame(int32_t, const net_kiv_frame_info*, const unsigned char* payload, void*)
{
    benchmark::DoNotOptimize(payload);
    g_frames.fetch_add(1, std::memory_order_relaxed);
}

double c_rate(uint16_t port)
{
    net_kiv_handle handle;
    std::strcpy(handle.ip, "127.0.0.1");
    handle.command_port = port;
    handle.timeout_ms = 3000;
    handle.user_data = nullptr;
    g_frames.store(0);
    net_kiv_stream* stream = net_kiv_stream_connect(&handle, 1, count_frame);
    const double rate = rate_of(g_frames);
    net_kiv_stream_disconnect(stream);
    return rate;
}

double handler_rate(kiv::Device& device)
{
    std::atomic<int64_t> frames{0};
    kiv::Result<kiv::Stream> stream = device.open_stream(1, [&frames](const kiv::FrameView& view) {
        benchmark::DoNotOptimize(view.payload);
        frames.fetch_add(1, std::memory_order_relaxed);
    });
    return stream ? rate_of(frames) : 0;
}

double queue_rate(kiv::Device& device, uint64_t& dropped)
{
    kiv::Result<kiv::Stream> stream = device.open_stream(1, kiv::Queue{4096});
    if (!stream) return 0;
    std::atomic<int64_t> taken{0};
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        while (!done) {
            kiv::Result<kiv::Frame> frame = stream->next(100ms);
            if (frame) {
                benchmark::DoNotOptimize(frame->payload.data());
                taken.fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    const double rate = rate_of(taken);
    done = true;
    consumer.join();
    dropped += stream->health().dropped;
    return rate;
}

void BM_CppStream(benchmark::State& state)
{
    kiv::Library library;
    const auto length = static_cast<uint32_t>(state.range(0));
    double c = 0;
    double handler = 0;
    double queue = 0;
    uint64_t dropped = 0;
    for (auto _ : state) {
        FrameServer plain(make_frame(length));
        LoginFrameServer device_side(make_frame(length));
        kiv::LoginOptions options;
        options.port = device_side.port();
        options.timeout = 0ms;
        kiv::Result<kiv::Device> device = kiv::Device::login(options);
        if (!device) return state.SkipWithError(device.error().message().c_str());
        for (int round = 0; round < kRounds; ++round) {
            c = std::max(c, c_rate(plain.port()));
            handler = std::max(handler, handler_rate(*device));
            queue = std::max(queue, queue_rate(*device, dropped));
        }
    }
    state.counters["c_fps"] = c;
    state.counters["handler_fps"] = handler;
    state.counters["queue_fps"] = queue;
    state.counters["handler/c"] = handler / c;
    state.counters["queue/c"] = queue / c;
    state.counters["queue_dropped"] = static_cast<double>(dropped);
}

// A pose frame: tracking state 2 in value2, the payload's floats all 48.56.
std::string pose_frame()
{
    std::string frame = make_frame(28);
    frame[16] = 2;
    frame[17] = frame[18] = frame[19] = 0;
    return frame;
}

kiv::Layout pose_on_channel_1(kiv::ChannelKind kind)
{
    kiv::ChannelLayout pose;
    pose.number = 1;
    pose.name = "pose";
    pose.kind = kind;
    kiv::Layout layout;
    (void)layout.add(pose);
    return layout;
}

double decode_rate(kiv::Device& device, bool decode)
{
    std::atomic<int64_t> frames{0};
    kiv::Result<kiv::Stream> stream = device.open_stream(1, [&frames, decode](const kiv::FrameView& view) {
        if (decode) {
            kiv::Result<kiv::Pose> pose = view.pose();
            if (!pose) return;
            benchmark::DoNotOptimize(pose->orientation);
        } else {
            benchmark::DoNotOptimize(view.payload);
        }
        frames.fetch_add(1, std::memory_order_relaxed);
    });
    return stream ? rate_of(frames) : 0;
}

void BM_DecodePose(benchmark::State& state)
{
    kiv::Library library;
    double off = 0;
    double on = 0;
    for (auto _ : state) {
        LoginFrameServer raw_side(pose_frame());
        LoginFrameServer pose_side(pose_frame());
        kiv::LoginOptions options;
        options.timeout = 0ms;
        options.port = raw_side.port();
        options.layout = pose_on_channel_1(kiv::ChannelKind::Raw);
        kiv::Result<kiv::Device> raw = kiv::Device::login(options);
        options.port = pose_side.port();
        options.layout = pose_on_channel_1(kiv::ChannelKind::Pose);
        kiv::Result<kiv::Device> posed = kiv::Device::login(options);
        if (!raw || !posed) return state.SkipWithError("login failed");
        for (int round = 0; round < kRounds; ++round) {
            off = std::max(off, decode_rate(*raw, false));
            on = std::max(on, decode_rate(*posed, true));
        }
    }
    state.counters["off_fps"] = off;
    state.counters["on_fps"] = on;
    state.counters["decode_cost"] = 1 - on / off;
}

BENCHMARK(BM_DecodePose)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_CppStream)->Arg(32)->Arg(4096)->Arg(65536)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kiv::bench
