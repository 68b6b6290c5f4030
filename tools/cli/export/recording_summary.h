// What a recording holds, channel by channel, without writing anything:
// frames, bytes, rates, the span of receive and device times, the breaks in
// the device's sequence numbers and the frames they leave out, damaged
// payloads (CRC) and payloads that do not fit the layout.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <kiv/kiv.hpp>

#include "device/records.h"
#include "recording/reader.h"
#include "streaming/payload_figures.h"
#include "streaming/stream_stats.h"

namespace kiv::cli {

struct ChannelFigures {
    kiv::ChannelLayout layout;
    StreamStats stats;        // rates on the receive time
    PayloadFigures payloads;  // undecodable
    uint64_t first_receive_ns = 0, last_receive_ns = 0;
    double first_device_time = 0, last_device_time = 0;
    uint32_t first_sequence = 0, last_sequence = 0;
    uint64_t missing = 0;  // sequence numbers skipped by forward breaks

    void add(const recording::Frame& frame);
};

class RecordingSummary {
public:
    // `declared`: the channels the file declares, listed even without a frame.
    RecordingSummary(std::string path, recording::Format format, const kiv::Layout& layout,
                     const std::vector<int32_t>& declared, bool calibration);

    void add(const recording::Frame& frame);

    json to_json() const;
    // A line for the recording, then one per channel.
    std::string text() const;

private:
    ChannelFigures& channel(int32_t number);
    uint64_t frames() const;

    std::string path_;
    recording::Format format_;
    const kiv::Layout& layout_;
    bool calibration_;
    std::map<int32_t, ChannelFigures> channels_;
    uint64_t first_receive_ns_ = 0, last_receive_ns_ = 0;
};

// "2026-12-24T16:20:57.123456789Z" for nanoseconds since the Unix epoch.
std::string utc_text(uint64_t epoch_ns);

}  // namespace kiv::cli
