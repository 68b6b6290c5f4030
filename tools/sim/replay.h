// A stream recording served in place of the generated frames (--replay FILE).
//
// Two kinds of file are read. An MCAP file as `kiv record` writes it: each
// channel with topic "/kiv/channel/N" is one recorded channel, each of its
// messages (log time in ns, then the 32-byte frame header and the payload) one
// frame; chunks must be uncompressed. Or a one-channel recording as
// `kiv stream --out FILE.kivrec` writes it, all little-endian: a 32-byte
// header ("KIVREC01", format version 1 as u32, the channel as i32, the start
// time as u64 ns, 8 reserved bytes), then per frame the receive time (u64 ns
// since the start), the 32-byte frame header as the device sent it, and the
// payload of the header's length.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kiv::sim {

struct ReplayFrame {
    uint64_t receive_ns = 0;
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

// Reads a recording; nullptr with `error` set when the file cannot be read or
// is not a complete recording with at least one frame on every channel.
std::shared_ptr<const Replay> load_replay(const std::string& path, std::string* error);

}  // namespace kiv::sim
