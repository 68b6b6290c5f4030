// The live figures of one stream channel for the page: what the layout says
// it carries (name, kind, pixel format), counts, rates over the last minute,
// the last header, the delivery delay, the decoded pose and IMU samples on
// the device's time (host_time), the latest image, and, where the layout is
// raw or a frame does not fit it, the frame's first bytes and, for a misfit,
// why it did not fit; frames that do not fit are counted.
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

#include <kiv/kiv.hpp>

#include "delivery_delay.h"
#include "device/records.h"
#include "streaming/stream_stats.h"

namespace kiv::cli::view {

// Wall-clock milliseconds since the epoch: what the page shows and plots.
using Millis = int64_t;
Millis now_millis();

struct ImageCopy {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytes_per_pixel = 0;  // 1 mono8, 2 mono16 (little-endian)
    uint32_t sequence = 0;         // the frame's value0
    uint64_t number = 0;           // counts the copies taken, so a page can tell a new image
    std::vector<unsigned char> pixels;
};

// One pose as the page gets it: host_time (Unix seconds); position x y z;
// orientation w x y z; the device's own time (seconds since it came up);
// the tracking state (kiv::TrackingState); the run (see restart()). The
// page breaks the trajectory where the run changes, where tracking is not
// kept and where the device's time jumps.
using PoseRow = std::array<double, 11>;

// The channel's layout as the page shows it: number, name, kind and, for an
// image, its pixel format, unit and declared size (null: from the header).
json layout_json(const kiv::ChannelLayout& layout);

class LiveChannel {
public:
    static constexpr Millis kImageInterval = 40;
    static constexpr Millis kHistory = 60'000;  // rates shown over the last minute
    static constexpr size_t kPendingLimit = 4096;
    static constexpr size_t kTrajectoryLimit = 6000;

    explicit LiveChannel(kiv::ChannelLayout layout) : layout_(std::move(layout)) {}

    // A stream of the channel opens again: counts and the sequence start
    // afresh, and the next image is taken at once; the rate history,
    // trajectory and image stay, and the poses that follow belong to a new
    // run.
    void restart();

    // `now`: when the frame arrived, in wall-clock ms (the rates, the image
    // pace and the delay's window). The frame is decoded with its own
    // layout (the stream's), which is this channel's.
    void add_frame(const kiv::FrameView& frame, Millis now);

    // Closes a rate period: frames/s and MB/s since the previous tick join
    // the history, and the delay of the last second is taken. Returns the
    // figures with the samples decoded since.
    json tick(Millis now);
    // Figures, the rate history and the trajectory so far, for a page that
    // just opened.
    json snapshot() const;
    // The latest image; false while none has arrived.
    bool image(ImageCopy& copy) const;

    int32_t channel() const { return layout_.number; }
    const kiv::ChannelLayout& layout() const { return layout_; }

private:
    struct RatePoint {
        Millis time;
        double frames_per_second;
        double megabytes_per_second;
    };

    // Each false when the frame does not fit, with `misfit_` set.
    bool add_pose(const kiv::FrameView& frame, double seconds);
    bool add_imu(const kiv::FrameView& frame, double seconds);
    bool add_image(const kiv::FrameView& frame, Millis now);
    json figures() const;  // caller holds mutex_

    const kiv::ChannelLayout layout_;
    mutable std::mutex mutex_;
    StreamStats stats_;
    net_kiv_frame_info last_{};
    bool fits_layout_ = true;
    uint64_t undecodable_ = 0;
    std::string misfit_;  // why the last frame that did not fit did not
    std::string preview_;
    // Rows of host_time in seconds since the epoch, then the values.
    std::vector<PoseRow> pending_poses_;
    std::vector<std::array<double, 7>> pending_imu_;  // t, ax ay az gx gy gz
    std::deque<PoseRow> trajectory_;
    uint32_t run_ = 0;  // counts restarts: a new run starts a new piece of the trajectory
    ImageCopy image_;
    Millis image_taken_ = 0;
    DeliveryDelay delay_;
    json delay_figures_;  // as of the last tick
    // Rates
    uint64_t frames_at_tick_ = 0;
    uint64_t bytes_at_tick_ = 0;
    Millis last_tick_ = 0;
    std::deque<RatePoint> history_;
};

}  // namespace kiv::cli::view
