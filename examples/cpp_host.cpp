// A C++ host on kiv/kiv.hpp: log in with lambdas as handlers, read a
// calibration record, show what a refused read says, watch one channel
// through a handler and take 100 frames of another from a queue, then print
// the health counters. The objects clean up in their destructors: the
// streams stop, the device logs out, the library shuts down.
//
//   cpp_host [ip] [port] [channel]
//
// Exits 0 when the login, the lens read and the 100 frames succeeded.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <kiv/kiv.hpp>

int main(int argc, char** argv)
{
    kiv::LoginOptions options;
    options.ip = argc > 1 ? argv[1] : "127.0.0.1";
    options.port = argc > 2 ? std::atoi(argv[2]) : 8000;
    const int channel = argc > 3 ? std::atoi(argv[3]) : 0;

    // Handlers run on the library's threads; what they share with main is atomic.
    std::atomic<int> messages{0};
    options.on_state = [](kiv::State state) { std::printf("state %s\n", kiv::to_string(state)); };
    options.on_message = [&messages](std::string_view text) {
        if (messages++ == 0) std::printf("hardware status: %.*s\n", static_cast<int>(text.size()), text.data());
    };

    kiv::Result<kiv::Device> device = kiv::Device::login(options);
    if (!device) {
        std::fprintf(stderr, "%s\n", device.error().message().c_str());
        return 1;
    }

    kiv::Result<kiv::Lens> lens = device->get_lens(0);
    if (!lens) {
        std::fprintf(stderr, "%s\n", lens.error().message().c_str());
        return 1;
    }
    std::printf("camera 0: focal length %.3f x %.3f, centre %.3f, %.3f\n", lens->focal_length_x,
                lens->focal_length_y, lens->optical_center_point_x, lens->optical_center_point_y);

    // A failure is a value that says what went wrong; it never passes for success.
    if (kiv::Result<kiv::Lens> missing = device->get_lens(7); !missing)
        std::printf("camera 7: %s\n", missing.error().message().c_str());

    std::atomic<unsigned long long> watched_bytes{0};
    const int watched_channel = (channel + 1) % 5;
    kiv::Result<kiv::Stream> watched = device->open_stream(
        watched_channel, [&watched_bytes](const kiv::FrameView& frame) { watched_bytes += frame.size; });
    if (!watched) std::printf("%s\n", watched.error().message().c_str());

    kiv::Result<kiv::Stream> stream = device->open_stream(channel, kiv::Queue{16});
    if (!stream) {
        std::fprintf(stderr, "%s\n", stream.error().message().c_str());
        return 1;
    }
    int frames = 0;
    while (frames < 100) {
        kiv::Result<kiv::Frame> frame = stream->next(std::chrono::seconds(5));
        if (!frame) {
            std::fprintf(stderr, "%s\n", frame.error().message().c_str());
            return 1;
        }
        if (frames++ < 3)
            std::printf("frame on channel %d: %llu bytes, sequence %u\n", frame->channel,
                        static_cast<unsigned long long>(frame->payload.size()),
                        static_cast<unsigned>(frame->header.value0));
    }

    const kiv::StreamHealth health = stream->health();
    const kiv::DeviceHealth device_health = device->health();
    std::printf("%d frames taken; channel %d: %llu frames, %llu bytes, %llu dropped\n", frames, channel,
                static_cast<unsigned long long>(health.frames), static_cast<unsigned long long>(health.bytes),
                static_cast<unsigned long long>(health.dropped));
    std::printf("channel %d through a handler: %llu bytes\n", watched_channel, watched_bytes.load());
    std::printf("device: %s, %llu messages, %llu heartbeat answers, %llu reconnections\n",
                kiv::to_string(device_health.state), static_cast<unsigned long long>(device_health.messages),
                static_cast<unsigned long long>(device_health.heartbeats),
                static_cast<unsigned long long>(device_health.reconnections));
    return 0;
}
