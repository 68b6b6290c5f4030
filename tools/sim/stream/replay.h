// A recording served in place of the generated frames (--replay FILE): an
// MCAP file as `kiv record` writes it or a one-channel .kivrec, read through
// the recording readers (tools/recording), which refuse anything damaged.
// The frames stay in memory, each as it goes on the wire.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kiv::sim {

struct ReplayFrame {
    uint64_t receive_ns = 0;     // since the Unix epoch
    std::vector<uint8_t> bytes;  // the 32-byte header and the payload, as they go on the wire
};

// The frames of one recorded channel.
struct ReplayTrack {
    int channel = 0;
    std::vector<ReplayFrame> frames;
    // Time from the first frame to the last, plus one typical gap: the period
    // after which the recording starts over.
    uint64_t loop_ns = 0;
};

struct Replay {
    std::vector<ReplayTrack> tracks;
    // The track of a channel, or nullptr when the recording has none.
    const ReplayTrack* track(int channel) const;
};

// Reads a recording; nullptr with `error` set (the readers' text) when the
// file cannot be read, is damaged or holds no frame.
std::shared_ptr<const Replay> load_replay(const std::string& path, std::string* error);

}  // namespace kiv::sim
