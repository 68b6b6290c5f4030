/*
 * Checks frames as they are delivered and keeps one tally per channel. The callback finds its
 * monitor through user_data and passes the frame to record(), which updates the tallies under the
 * mutex that the readers also take.
 */
#include "stream/stream_monitor.h"

#include <zlib.h>

#include <algorithm>
#include <thread>

namespace kiv::test {

void KIV_CALL StreamMonitor::callback(int32_t channel, const net_kiv_frame_info* info, const unsigned char* payload,
                                      void* user_data)
{
    static_cast<StreamMonitor*>(user_data)->record(channel, *info, payload);
}

void StreamMonitor::record(int32_t channel, const net_kiv_frame_info& info, const unsigned char* payload)
{
    // Outside the lock: the CRC of an image frame is the slow part.
    const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), payload, info.length));
    std::lock_guard<std::mutex> lock(mutex_);
    // Being listed is not enough: a listed channel 5 would still index past the five tallies.
    if (std::find(channels_.begin(), channels_.end(), channel) == channels_.end() || channel < 0 ||
        channel >= kChannels) {
        ++foreign_;
        return;
    }
    ChannelTally& tally = tallies_[channel];
    if (crc != info.value4) ++tally.bad_crc;
    const uint32_t sequence = info.value0;
    // Sequence 0 counts as a restart only after an earlier frame: 0, 1, 2, 0, 1 gives one restart,
    // five frames and two since the restart.
    if (tally.frames == 0) {
        tally.first_was_zero = sequence == 0;
    } else if (sequence == 0) {
        ++tally.restarts;
        tally.frames_since_restart = 0;
    } else if (sequence != tally.last_sequence + 1) {
        ++tally.gaps;
    }
    // Updated after a gap too, so 1, 2, 5, 6 counts one gap, not two.
    tally.last_sequence = sequence;
    ++tally.frames;
    ++tally.frames_since_restart;
}

ChannelTally StreamMonitor::tally(int channel) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Throws std::out_of_range for a channel outside the array.
    return tallies_.at(channel);
}

uint64_t StreamMonitor::foreign_frames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return foreign_;
}

bool StreamMonitor::wait_frames_since_restart(int channel, uint64_t frames, std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls through tally(), so the mutex is free for record() during each sleep.
    while (std::chrono::steady_clock::now() < deadline) {
        if (tally(channel).frames_since_restart >= frames) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace kiv::test
