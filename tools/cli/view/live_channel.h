// The live figures of one stream channel for the page: counts, rates over
// the last minute, the last header, decoded pose and IMU samples, the latest
// image and a hex preview where the layout is unknown or does not fit.
//
// Frames arrive on the channel's stream thread; the page's side (ticks,
// snapshots, image fetches) runs on others. One lock per channel, held for
// a few field updates per frame; a payload is copied only for images, and
// at most every kImageInterval.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "channel_layout.h"
#include "device/records.h"
#include "streaming/stream_stats.h"

namespace kiv::cli::view {

// Wall-clock milliseconds since the epoch: what the page shows and plots.
using Millis = int64_t;
Millis now_millis();

struct ImageCopy {
    ImageShape shape;
    uint32_t sequence = 0;  // the frame's value0
    uint64_t number = 0;    // counts the copies taken, so a page can tell a new image
    std::vector<unsigned char> pixels;
};

class LiveChannel {
public:
    static constexpr Millis kImageInterval = 40;
    static constexpr Millis kHistory = 60'000;  // rates shown over the last minute
    static constexpr size_t kPendingLimit = 4096;
    static constexpr size_t kTrajectoryLimit = 6000;

    LiveChannel(int32_t channel, ChannelLayout layout) : channel_(channel), layout_(layout) {}

    // A stream of the channel opens again: counts and the sequence start
    // afresh; the rate history, trajectory and image stay.
    void restart();

    void add_frame(const net_kiv_frame_info& info, const unsigned char* payload, Millis now);

    // Closes a rate period: frames/s and MB/s since the previous tick join
    // the history. Returns the figures with the samples decoded since.
    json tick(Millis now);
    // Figures, the rate history and the trajectory so far, for a page that
    // just opened.
    json snapshot() const;
    // The latest image; false while none has arrived.
    bool image(ImageCopy& copy) const;

    int32_t channel() const { return channel_; }
    const ChannelLayout& layout() const { return layout_; }

private:
    struct RatePoint {
        Millis time;
        double frames_per_second;
        double megabytes_per_second;
    };

    json figures() const;  // caller holds mutex_

    const int32_t channel_;
    const ChannelLayout layout_;
    mutable std::mutex mutex_;
    StreamStats stats_;
    net_kiv_frame_info last_{};
    bool fits_layout_ = true;
    std::string preview_;
    std::vector<std::array<double, 4>> pending_poses_;  // seconds, x, y, z
    std::vector<std::array<double, 7>> pending_imu_;    // seconds, ax ay az gx gy gz
    std::deque<std::array<double, 4>> trajectory_;
    ImageCopy image_;
    Millis image_taken_ = 0;
    // Rates
    uint64_t frames_at_tick_ = 0;
    uint64_t bytes_at_tick_ = 0;
    Millis last_tick_ = 0;
    std::deque<RatePoint> history_;
};

}  // namespace kiv::cli::view
