// What kiv record's writing costs, against the limit of the file system,
// in one run:
//
// 1. Throughput with 1 MiB frames, uncompressed raw MCAP, against a plain
//    sequential writer that write(2)s the same frame bytes (header and
//    payload) to a file in the same folder: the MCAP writer on the caller's
//    thread, and the recorder's path (the writer thread of
//    background_writer.h). A caller there faster than the disk fills the
//    pool and frames are dropped; so that the file holds every frame, the
//    benchmark's caller offers a dropped frame again (50 µs later) until
//    the pool takes it, and counts those refusals.
//    Each figure is open to close (the close drains the writer thread), no
//    fsync, best and median of the rounds.
// 2. The five channels of kiv-sim at its default rates (pose 100 Hz, IMU
//    200 Hz, grey 640x400 mono8, depth and amplitude 240x180 mono16 at 30 Hz
//    each; synthetic frames with gradients and noise, made before the clock
//    starts) through the recorder's path in real time, raw and typed, with
//    zstd and uncompressed: frames dropped, the process's CPU (getrusage,
//    both threads, over the run) and the file's size.
//
//   kiv_recorder_bench [--dir DIR] [--frames N] [--rounds N] [--seconds S] [--pool-mib N] [--sync]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "recording/background_writer.h"
#include "recording/writer.h"

namespace kiv::bench {
namespace {

using Clock = std::chrono::steady_clock;
using recording::Compression;
using recording::Messages;

constexpr size_t kFrameSize = size_t(1) << 20;
constexpr size_t kHeaderSize = 32;

struct Options {
    std::string dir = "/tmp";
    int frames = 2048;  // per round of the 1 MiB frames
    int rounds = 3;
    double seconds = 5;    // per mode at the device rates
    size_t pool_mib = 64;  // the writer thread's pool
    bool sync = false;     // each round ends when its file is on the disk (fsync), not in the page cache
};

bool sync_requested = false;

// With --sync, what the round wrote goes to the disk before the clock stops.
bool settle(const std::string& path)
{
    if (!sync_requested) return true;
    const int fd = ::open(path.c_str(), O_RDONLY);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

uint32_t noise(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 24;
}

std::vector<unsigned char> noisy_bytes(size_t size, uint32_t seed)
{
    std::vector<unsigned char> bytes(size);
    uint32_t state = seed;
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((i / 7 + seed) * 3 + (noise(state) & 7));
    return bytes;
}

off_t file_size(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// --- 1 MiB frames ---------------------------------------------------------

// The frame as the device sends it: 32 header bytes, then the payload.
struct BigFrames {
    std::vector<unsigned char> bytes = noisy_bytes(kHeaderSize + kFrameSize, 1);
    net_kiv_frame_info info{};
    BigFrames() { info.length = kFrameSize; }
    const unsigned char* payload() const { return bytes.data() + kHeaderSize; }
};

// Bytes per second into the file, or 0 when a write failed.
double plain_round(const std::string& path, const BigFrames& frames, int count)
{
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 0;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i)
        ok = ::write(fd, frames.bytes.data(), frames.bytes.size()) == static_cast<ssize_t>(frames.bytes.size());
    ok = ::close(fd) == 0 && ok;
    ok = settle(path) && ok;
    return ok ? static_cast<double>(frames.bytes.size()) * count / seconds_since(start) : 0;
}

struct RecordingRound {
    double bytes_per_second = 0;
    uint64_t refusals = 0;
};

// Through the MCAP writer, on this thread or behind the writer thread.
RecordingRound mcap_round(const std::string& path, const BigFrames& frames, int count, bool background,
                          size_t pool_bytes)
{
    const auto start = Clock::now();
    std::unique_ptr<recording::Writer> writer = recording::make_writer(recording::Format::kMcap);
    recording::BackgroundWriter* thread = nullptr;
    if (background) {
        auto decorated =
            std::make_unique<recording::BackgroundWriter>(std::move(writer), recording::PoolSize{pool_bytes, 4096});
        thread = decorated.get();
        writer = std::move(decorated);
    }
    RecordingRound round;
    if (!writer->open(path, {{2}, {}, "kiv bench", 0})) return round;
    net_kiv_frame_info info = frames.info;
    const uint64_t epoch = 1'760'000'000'000'000'000ull;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        info.value0 = static_cast<uint32_t>(i);
        for (;;) {
            const uint64_t dropped = thread ? thread->drops() : 0;
            ok = writer->write(2, epoch + uint64_t(i) * 1'000'000, uint64_t(i) * 1'000'000, info, frames.payload());
            if (!ok || !thread || thread->drops() == dropped) break;
            // A tenth of a frame's time at disk speed: the pool still holds dozens.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    ok = writer->close() && ok;
    ok = settle(path) && ok;
    if (!ok) return round;
    round.refusals = thread ? thread->drops() : 0;
    round.bytes_per_second = static_cast<double>(frames.bytes.size()) * count / seconds_since(start);
    return round;
}

struct Figures {
    std::vector<double> rates;
    void add(double rate) { rates.push_back(rate); }
    double best() const { return *std::max_element(rates.begin(), rates.end()); }
    double median() const
    {
        std::vector<double> sorted = rates;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

void throughput(const Options& options)
{
    const BigFrames frames;
    const std::string plain_path = options.dir + "/kiv-recorder-bench-" + std::to_string(::getpid()) + ".bin";
    const std::string mcap_path = options.dir + "/kiv-recorder-bench-" + std::to_string(::getpid()) + ".mcap";
    Figures plain, direct, background;
    uint64_t refusals = 0;
    // Alternating rounds, so that a change in the machine's load touches all three alike.
    for (int r = 0; r < options.rounds; ++r) {
        plain.add(plain_round(plain_path, frames, options.frames));
        std::remove(plain_path.c_str());
        direct.add(mcap_round(mcap_path, frames, options.frames, false, 0).bytes_per_second);
        std::remove(mcap_path.c_str());
        const RecordingRound round = mcap_round(mcap_path, frames, options.frames, true, options.pool_mib << 20);
        background.add(round.bytes_per_second);
        refusals += round.refusals;
        std::remove(mcap_path.c_str());
    }
    std::printf("1 MiB frames, %d per round, %d rounds, into %s%s (best / median, MB/s):\n", options.frames,
                options.rounds, options.dir.c_str(), options.sync ? ", to the disk (fsync)" : ", to the page cache");
    std::printf("  %-44s %8.0f / %8.0f\n", "plain write(2) of the frame bytes", plain.best() / 1e6,
                plain.median() / 1e6);
    std::printf("  %-44s %8.0f / %8.0f   %.2fx / %.2fx\n", "MCAP writer, caller's thread", direct.best() / 1e6,
                direct.median() / 1e6, direct.best() / plain.best(), direct.median() / plain.median());
    std::printf("  %-44s %8.0f / %8.0f   %.2fx / %.2fx   pool full %llu times for %d frames\n",
                "MCAP writer behind the writer thread", background.best() / 1e6, background.median() / 1e6,
                background.best() / plain.best(), background.median() / plain.median(),
                static_cast<unsigned long long>(refusals), options.frames * options.rounds);
}

// --- kiv-sim's channels at their default rates ---------------------------

struct Channel {
    int32_t number;
    double hz;
    std::vector<std::vector<unsigned char>> payloads;  // made in advance, used in turn
    net_kiv_frame_info info{};
};

std::vector<unsigned char> floats(std::initializer_list<float> values)
{
    std::vector<unsigned char> out(values.size() * 4);
    size_t at = 0;
    for (float v : values) {
        std::memcpy(out.data() + at, &v, 4);
        at += 4;
    }
    return out;
}

std::vector<Channel> sim_channels()
{
    std::vector<Channel> channels{
        {0, 100, {}, {}}, {1, 200, {}, {}}, {2, 30, {}, {}}, {3, 30, {}, {}}, {4, 30, {}, {}}};
    for (uint32_t i = 0; i < 16; ++i) {
        const float t = 0.01f * static_cast<float>(i);
        channels[0].payloads.push_back(floats({t, 2 * t, 1, 1, 0, 0, 0}));
        channels[1].payloads.push_back(floats({0.1f, 0.2f, 9.8f, t, 0, 0}));
        channels[2].payloads.push_back(noisy_bytes(640 * 400, i));
        channels[3].payloads.push_back(noisy_bytes(240 * 180 * 2, 100 + i));
        channels[4].payloads.push_back(noisy_bytes(240 * 180 * 2, 200 + i));
    }
    channels[0].info.value2 = 2;
    channels[1].info.value2 = 1;
    channels[1].info.value3 = 24;
    channels[2].info.value2 = 640;
    channels[2].info.value3 = 400;
    for (int c : {3, 4}) {
        channels[c].info.value2 = 240;
        channels[c].info.value3 = 180;
    }
    for (Channel& c : channels) c.info.length = static_cast<uint32_t>(c.payloads.front().size());
    return channels;
}

double cpu_seconds()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct RateRun {
    uint64_t frames = 0, drops = 0;
    double cpu_cores = 0;
    off_t size = 0;
    bool ok = false;
};

// Each channel's frames fall due at its rate; the caller sleeps until the
// next one is due, as the stream threads wait for the device.
RateRun at_device_rates(const Options& options, const std::vector<Channel>& channels, Messages messages,
                        Compression compression)
{
    const std::string path = options.dir + "/kiv-recorder-bench-rates-" + std::to_string(::getpid()) + ".mcap";
    recording::WriterOptions writer_options;
    writer_options.messages = messages;
    writer_options.compression = compression;
    recording::BackgroundWriter writer(recording::make_writer(recording::Format::kMcap, writer_options));
    RateRun run;
    if (!writer.open(path, {{0, 1, 2, 3, 4}, {}, "kiv bench", 0})) return run;
    std::vector<uint64_t> sent(channels.size(), 0);
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    const uint64_t epoch = 1'760'000'000'000'000'000ull;
    bool ok = true;
    for (;;) {
        size_t next = 0;
        for (size_t c = 1; c < channels.size(); ++c)
            if (static_cast<double>(sent[c]) / channels[c].hz < static_cast<double>(sent[next]) / channels[next].hz)
                next = c;
        const double due = static_cast<double>(sent[next]) / channels[next].hz;
        if (due >= options.seconds) break;
        std::this_thread::sleep_until(start +
                                      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(due)));
        const Channel& channel = channels[next];
        net_kiv_frame_info info = channel.info;
        info.value0 = static_cast<uint32_t>(sent[next]);
        info.value1 = due;
        const uint64_t at = epoch + static_cast<uint64_t>(due * 1e9);
        ok = writer.write_stamped(channel.number, at, static_cast<uint64_t>(due * 1e9), at - 2'000'000, info,
                                  channel.payloads[sent[next] % channel.payloads.size()].data()) &&
             ok;
        ++sent[next];
        ++run.frames;
    }
    ok = writer.close() && ok;
    run.cpu_cores = (cpu_seconds() - cpu_start) / seconds_since(start);
    run.drops = writer.drops();
    run.size = file_size(path);
    run.ok = ok;
    std::remove(path.c_str());
    return run;
}

void device_rates(const Options& options)
{
    const std::vector<Channel> channels = sim_channels();
    struct Mode {
        const char* name;
        Messages messages;
        Compression compression;
    };
    const Mode modes[] = {{"raw, uncompressed", Messages::kRaw, Compression::kNone},
                          {"raw, zstd", Messages::kRaw, Compression::kZstd},
                          {"typed, zstd", Messages::kTyped, Compression::kZstd},
                          {"raw and typed, zstd", Messages::kBoth, Compression::kZstd}};
    std::printf("\nkiv-sim's five channels at its default rates, %.0f s each, through the writer thread:\n",
                options.seconds);
    off_t uncompressed = 0;
    for (const Mode& mode : modes) {
        const RateRun run = at_device_rates(options, channels, mode.messages, mode.compression);
        if (mode.compression == Compression::kNone) uncompressed = run.size;
        std::printf("  %-22s frames %6llu  dropped %llu  CPU %.3f core  file %7.1f MB (%.2f of raw uncompressed)%s\n",
                    mode.name, static_cast<unsigned long long>(run.frames), static_cast<unsigned long long>(run.drops),
                    run.cpu_cores, static_cast<double>(run.size) / 1e6,
                    uncompressed ? static_cast<double>(run.size) / static_cast<double>(uncompressed) : 0.0,
                    run.ok ? "" : "  WRITE FAILED");
    }
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--sync") options.sync = sync_requested = true;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--dir") options.dir = argv[i + 1];
        if (name == "--frames") options.frames = std::max(1, std::atoi(argv[i + 1]));
        if (name == "--rounds") options.rounds = std::max(1, std::atoi(argv[i + 1]));
        if (name == "--pool-mib") options.pool_mib = static_cast<size_t>(std::max(2, std::atoi(argv[i + 1])));
        if (name == "--seconds") options.seconds = std::max(0.5, std::atof(argv[i + 1]));
    }
    return options;
}

}  // namespace
}  // namespace kiv::bench

int main(int argc, char** argv)
{
    const kiv::bench::Options options = kiv::bench::parse(argc, argv);
    kiv::bench::throughput(options);
    kiv::bench::device_rates(options);
    return 0;
}
