// Checks every frame a login's streams deliver from kiv-sim: the CRC-32 in
// value4, sequence numbers (value0) that count up by one within a connection
// and start at 0 on a new one, and channels that belong to the login.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kiv_sdk.h"

namespace kiv::test {

struct ChannelTally {
    uint64_t frames = 0;
    uint64_t bad_crc = 0;
    uint64_t gaps = 0;      // a sequence number that is neither the next one nor 0
    uint64_t restarts = 0;  // sequence number 0 again: a new connection
    uint64_t frames_since_restart = 0;
    bool first_was_zero = false;
    uint32_t last_sequence = 0;
};

class StreamMonitor {
public:
    static constexpr int kChannels = 5;

    // `channels`: the channels opened on this login; frames of any other
    // channel are counted as foreign.
    explicit StreamMonitor(std::vector<int> channels) : channels_(std::move(channels)) {}

    static void KIV_CALL callback(int32_t channel, const net_kiv_frame_info* info, const unsigned char* payload,
                                  void* user_data);

    ChannelTally tally(int channel) const;
    uint64_t foreign_frames() const;
    // Waits until the channel has delivered `frames` frames since its last restart.
    bool wait_frames_since_restart(int channel, uint64_t frames, std::chrono::milliseconds limit) const;

private:
    void record(int32_t channel, const net_kiv_frame_info& info, const unsigned char* payload);

    std::vector<int> channels_;
    mutable std::mutex mutex_;
    std::array<ChannelTally, kChannels> tallies_{};
    uint64_t foreign_ = 0;
};

}  // namespace kiv::test
