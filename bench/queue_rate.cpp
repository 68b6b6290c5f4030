// Frames per second that one consumer takes from a kiv::Stream's queue with
// next(), against a device already serving on the given port (kiv-sim with
// --flood, started by bench/python_stream_bench.py). Each round opens the
// stream anew, waits for its first frame, then takes frames for the window;
// the best round is printed as one JSON line:
//
//   kiv_queue_rate PORT [--channel N] [--queue N] [--window S] [--rounds N]
//   {"frames_per_s":...,"dropped":...,"rounds":[...]}
//
// With --on-request it stays logged in and runs one round for each line read
// on stdin, answering each with {"frames_per_s":...,"dropped":...}, until
// stdin ends: the Python benchmark interleaves these rounds with its own.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <kiv/kiv.hpp>

namespace kiv::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Options {
    int port = 0;
    int channel = 1;
    std::size_t queue = 256;
    double window = 1.0;
    int rounds = 3;
    bool on_request = false;
};

struct Round {
    double frames_per_s = 0;
    uint64_t dropped = 0;
};

bool parse_options(int argc, char** argv, Options* options)
{
    if (argc < 2) return false;
    options->port = std::atoi(argv[1]);
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--on-request") == 0) {
            options->on_request = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        const char* name = argv[i - 1];
        if (std::strcmp(name, "--channel") == 0)
            options->channel = std::atoi(value);
        else if (std::strcmp(name, "--queue") == 0)
            options->queue = std::strtoul(value, nullptr, 10);
        else if (std::strcmp(name, "--window") == 0)
            options->window = std::atof(value);
        else if (std::strcmp(name, "--rounds") == 0)
            options->rounds = std::atoi(value);
        else
            return false;
    }
    return options->port > 0 && options->queue > 0 && options->window > 0 && options->rounds > 0;
}

// One round; false when the stream does not open or sends nothing.
bool measure(Device& device, const Options& options, Round* round)
{
    Result<Stream> stream = device.open_stream(options.channel, Queue{options.queue});
    if (!stream) return false;
    // The window starts with a frame in hand, so that connecting is not timed.
    if (!stream->next(5s)) return false;
    const uint64_t dropped_before = stream->health().dropped;
    const auto window = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.window));
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + window;
    uint64_t taken = 0;
    Clock::time_point now = start;
    while (now < end) {
        Result<Frame> frame = stream->next(100ms);
        if (frame) ++taken;
        now = Clock::now();
    }
    round->frames_per_s = static_cast<double>(taken) / std::chrono::duration<double>(now - start).count();
    round->dropped = stream->health().dropped - dropped_before;
    return true;
}

int serve_rounds(Device& device, const Options& options)
{
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        Round round;
        if (!measure(device, options, &round)) {
            std::fprintf(stderr, "kiv_queue_rate: channel %d sent no frame\n", options.channel);
            return 1;
        }
        std::printf("{\"frames_per_s\":%.1f,\"dropped\":%llu}\n", round.frames_per_s,
                    static_cast<unsigned long long>(round.dropped));
        std::fflush(stdout);
    }
    return 0;
}

int run(const Options& options)
{
    Library library;
    LoginOptions login;
    login.port = options.port;
    Result<Device> device = Device::login(login);
    if (!device) {
        std::fprintf(stderr, "kiv_queue_rate: %s\n", device.error().message().c_str());
        return 1;
    }
    if (options.on_request) return serve_rounds(*device, options);
    std::vector<Round> rounds;
    for (int i = 0; i < options.rounds; ++i) {
        Round round;
        if (!measure(*device, options, &round)) {
            std::fprintf(stderr, "kiv_queue_rate: channel %d sent no frame\n", options.channel);
            return 1;
        }
        rounds.push_back(round);
    }
    const Round best = *std::max_element(
        rounds.begin(), rounds.end(), [](const Round& a, const Round& b) { return a.frames_per_s < b.frames_per_s; });
    std::string each;
    for (const Round& round : rounds) each += (each.empty() ? "" : ",") + std::to_string(round.frames_per_s);
    std::printf("{\"frames_per_s\":%.1f,\"dropped\":%llu,\"rounds\":[%s]}\n", best.frames_per_s,
                static_cast<unsigned long long>(best.dropped), each.c_str());
    return 0;
}

}  // namespace
}  // namespace kiv::bench

int main(int argc, char** argv)
{
    kiv::bench::Options options;
    if (!kiv::bench::parse_options(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: kiv_queue_rate PORT [--channel N] [--queue N] [--window S] [--rounds N] [--on-request]\n");
        return 2;
    }
    return kiv::bench::run(options);
}
