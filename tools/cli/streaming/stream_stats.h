// Running figures of one stream: frames, bytes, rates, and, when the device's
// headers carry them (a sequence number in value0, the payload's CRC-32 in
// value4, as the simulated device sends), sequence gaps and CRC failures, and
// the marks of a reconnection of the stream: a pause of at least the library's
// reconnect pause (1 s) between two frames, or a break in the sequence.
#pragma once

#include <cstdint>
#include <string>

#include "kiv_sdk.h"

namespace kiv::cli {

class StreamStats {
public:
    // `at_seconds`: when the frame arrived, on any steady clock.
    void add(const net_kiv_frame_info& info, const unsigned char* payload, double at_seconds);

    uint64_t frames() const { return frames_; }
    uint64_t bytes() const { return bytes_; }
    // Meaningful only when the headers turned out to carry them.
    bool carries_crc() const { return carries_crc_; }
    bool carries_sequence() const { return carries_sequence_; }
    uint64_t sequence_gaps() const { return gaps_; }
    uint64_t crc_failures() const { return crc_failures_; }
    uint64_t reconnections() const { return reconnections_; }

    // From the first frame to the last: the rates' time base.
    double active_seconds() const { return frames_ > 1 ? last_seconds_ - first_seconds_ : 0.0; }
    double frames_per_second() const;
    double megabytes_per_second() const;

    // "1234 frames  100.0 frames/s  1.234 MB/s  gaps 0  crc failures 0",
    // then "  reconnections N" once there was one.
    std::string line() const;

private:
    uint64_t frames_ = 0;
    uint64_t bytes_ = 0;
    bool carries_crc_ = false;
    bool carries_sequence_ = false;
    bool have_previous_ = false;
    uint32_t previous_sequence_ = 0;
    uint64_t gaps_ = 0;
    uint64_t crc_failures_ = 0;
    uint64_t reconnections_ = 0;
    double first_seconds_ = 0;
    double last_seconds_ = 0;
};

// The pause before every new connection of a stream.
constexpr double kReconnectPauseSeconds = 1.0;

uint32_t payload_crc(const unsigned char* payload, uint32_t length);

}  // namespace kiv::cli
