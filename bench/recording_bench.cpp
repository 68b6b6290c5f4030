// What typed topics and chunk compression cost a recording: frames written a
// second through the MCAP writer, and the file's size against the raw
// frames' bytes, for each compression and each choice of messages.
//
// The frames are one second of the documented device at full rate, with
// synthetic but sensor-like content (smooth gradients and noise, not
// constant bytes, so that the compressors do not flatter themselves): 100
// poses, 200 IMU samples, 30 grey images 640x480 mono8 and 15 depth and 15
// amplitude images 224x172 mono16. The file goes to the temporary folder.
//
//   kiv_recording_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "recording/writer.h"

namespace kiv::bench {
namespace {

using recording::Compression;
using recording::Messages;

// One frame as the writer takes it. In write_recording the payload travels as a bare pointer, so
// info.length is the only size passed with it and has to equal payload.size().
struct Frame {
    int32_t channel;
    uint64_t epoch_ns;
    net_kiv_frame_info info;
    std::vector<unsigned char> payload;
};

// Steps a linear congruential generator modulo 2^32 and returns the top 8 bits, 0 to 255. The low
// bits of such a generator repeat after short cycles, which a compressor could exploit.
uint32_t noise(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 24;
}

void put_float(std::vector<unsigned char>& out, float v)
{
    unsigned char bytes[4];
    std::memcpy(bytes, &v, 4);
    out.insert(out.end(), bytes, bytes + 4);
}

Frame image(int32_t channel, uint32_t number, uint64_t at, uint32_t width, uint32_t height, uint32_t bytes)
{
    Frame f{channel, at, {}, {}};
    // The seed depends only on number and channel, so every run writes the same pixels, and two
    // channels with the same number (3 and 4 here) start from different states.
    uint32_t state = number * 7919u + static_cast<uint32_t>(channel);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // A diagonal ramp with steps of 3 plus noise of 0 to 7. With one byte per pixel the
            // ramp wraps: x + y + number = 100 gives 300, stored as 44 before noise. With two
            // bytes nothing is lost, as the largest value here is 408 * 3 + 7 = 1231.
            const uint32_t v = (x + y + number) * 3 + (noise(state) & 7);
            // Low byte first: 300 becomes 0x2C, 0x01.
            for (uint32_t b = 0; b < bytes; ++b) f.payload.push_back(static_cast<unsigned char>(v >> (8 * b)));
        }
    f.info.value0 = number;
    f.info.value2 = width;
    f.info.value3 = height;
    f.info.length = static_cast<uint32_t>(f.payload.size());
    return f;
}

std::vector<Frame> one_second()
{
    std::vector<Frame> frames;
    const uint64_t start = 1'760'000'000'000'000'000ull;
    for (uint32_t i = 0; i < 200; ++i) {
        // Steps are 5 ms apart and the frames inside a step are offset by at most 4000 ns, so the
        // vector is in strictly ascending time order.
        const uint64_t at = start + i * 5'000'000ull;
        Frame imu{1, at, {}, {}};
        for (int j = 0; j < 6; ++j) put_float(imu.payload, 0.01f * static_cast<float>(i + j));
        imu.info.value0 = i;
        imu.info.value2 = 1;
        imu.info.value3 = 24;
        // Six floats of 4 bytes; change this together with the loop that fills the payload.
        imu.info.length = 24;
        frames.push_back(imu);
        if (i % 2 == 0) {
            Frame pose{0, at + 1000, {}, {}};
            for (float v : {0.01f * i, 0.02f * i, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f}) put_float(pose.payload, v);
            pose.info.value0 = i / 2;
            pose.info.value2 = 2;
            pose.info.length = 28;
            frames.push_back(pose);
        }
        if (i % 7 == 0 && i / 7 < 30) frames.push_back(image(2, i / 7, at + 2000, 640, 480, 1));
        // The cap matters at i = 195, where i / 13 is 15: without it a sixteenth pair would be
        // made.
        if (i % 13 == 0 && i / 13 < 15) {
            frames.push_back(image(3, i / 13, at + 3000, 224, 172, 2));
            frames.push_back(image(4, i / 13, at + 4000, 224, 172, 2));
        }
    }
    return frames;
}

void write_recording(benchmark::State& state, Messages messages, Compression compression)
{
    // Built once, before the first timed loop, and shared by all the captures, so generating the
    // images is never part of a measured time.
    static const std::vector<Frame> frames = one_second();
    uint64_t raw_bytes = 0;
    // Each raw frame counts as a 32-byte header plus payload, so an IMU frame adds 56 bytes.
    for (const Frame& f : frames) raw_bytes += 32 + f.payload.size();
    const std::string path = "/tmp/kiv-recording-bench-" + std::to_string(::getpid()) + ".mcap";
    recording::WriterOptions options;
    options.messages = messages;
    options.compression = compression;
    off_t size = 0;
    for (auto _ : state) {
        auto writer = recording::make_writer(recording::Format::kMcap, options);
        if (!writer->open(path, {{0, 1, 2, 3, 4}, {}, "kiv bench", 0})) state.SkipWithError("cannot open");
        for (const Frame& f : frames)
            writer->write_stamped(f.channel, f.epoch_ns, 0, f.epoch_ns - 2'000'000, f.info, f.payload.data());
        if (!writer->close()) state.SkipWithError("cannot write");
        struct stat st {};
        ::stat(path.c_str(), &st);
        // Read after close, so that whatever closing still writes is counted. Each iteration
        // writes the same frames to the same path, and the last size is the one reported.
        size = st.st_size;
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames.size()));
    // The rate is in raw bytes, not file bytes, so that it stays comparable between compressions.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw_bytes));
    state.counters["file_MB"] = static_cast<double>(size) / 1e6;
    // Below 1 the file is smaller than the raw frames; above 1 the container or additional
    // messages cost more than compression saved.
    state.counters["vs_raw_frames"] = static_cast<double>(size) / static_cast<double>(raw_bytes);
}

// The second argument becomes part of the benchmark's name, so a filter of Both runs the three
// captures with Messages::kBoth.
BENCHMARK_CAPTURE(write_recording, RawNone, Messages::kRaw, Compression::kNone)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_recording, RawZstd, Messages::kRaw, Compression::kZstd)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_recording, RawLz4, Messages::kRaw, Compression::kLz4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_recording, BothNone, Messages::kBoth, Compression::kNone)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_recording, BothZstd, Messages::kBoth, Compression::kZstd)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_recording, BothLz4, Messages::kBoth, Compression::kLz4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_recording, TypedZstd, Messages::kTyped, Compression::kZstd)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv::bench
