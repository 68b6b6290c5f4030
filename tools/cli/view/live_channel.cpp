/*
 * Keeps the live state of one channel: counters, recent rates, delay, the last picture and the
 * rows waiting to be sent. add_frame() counts each frame, decodes it by the layout's kind and
 * files the result. tick() turns the counters into rates and hands out the rows gathered since the
 * tick before, while snapshot() gives the longer history and trajectory without consuming
 * anything. The public entry points take mutex_, so frames may arrive on one thread while another
 * asks for figures; the add_ helpers and figures() rely on their caller holding it.
 */
#include "live_channel.h"

#include "hex_preview.h"

namespace kiv::cli::view {

// Wall-clock time since the Unix epoch. It can be set back, which is why tick() checks that time
// has moved forward.
Millis now_millis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

json header_json(const net_kiv_frame_info& info)
{
    return {{"value0", info.value0}, {"value1", info.value1}, {"value2", info.value2},
            {"value3", info.value3}, {"value4", info.value4}, {"length", info.length}};
}

template <typename Rows>
json rows_json(const Rows& rows)
{
    // Starts as an array so that no rows give [] and not null.
    json out = json::array();
    for (const auto& row : rows) out.push_back(row);
    return out;
}

// The device's stamp as Unix seconds; the arrival for a frame that has none.
double stamp_seconds(const kiv::FrameView& frame, Millis now)
{
    using namespace std::chrono;
    // A default time point means no stamp; an arrival at 1500 ms then becomes 1.5 s.
    if (frame.host_time_unix == system_clock::time_point{}) return static_cast<double>(now) / 1000.0;
    return duration<double>(frame.host_time_unix.time_since_epoch()).count();
}

// A float as the double with the float's shortest text, so that the JSON
// of a row carries 0.70710677 rather than 0.7071067690849304: the snapshot
// of a full trajectory must stay well under an event stream's backlog.
double shortest(float value) { return float_value(value).get<double>(); }

}  // namespace

// Pixel format, unit and size are given for image channels only. A null size means that it comes
// with each frame's header.
json layout_json(const kiv::ChannelLayout& layout)
{
    json out{{"number", layout.number}, {"name", layout.name}, {"kind", kiv::to_string(layout.kind)}};
    if (layout.kind != kiv::ChannelKind::Image) return out;
    out["pixel_format"] = kiv::to_string(layout.pixel_format.encoding);
    out["unit"] = layout.pixel_format.unit.empty() ? json(nullptr) : json(layout.pixel_format.unit);
    out["size"] = layout.size_from_header() ? json(nullptr) : json{layout.width, layout.height};
    return out;
}

// Starts a new run after a seek or the like. The rate history, the trajectory and the last picture
// stay; run_, the last column of a pose row, tells old points from new ones.
void LiveChannel::restart()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stats_ = StreamStats();
    last_ = net_kiv_frame_info{};
    fits_layout_ = true;
    undecodable_ = 0;
    misfit_.clear();
    preview_.clear();
    pending_poses_.clear();
    pending_imu_.clear();
    delay_.clear();
    delay_figures_ = nullptr;
    ++run_;
    // Zeroed together with stats_, since tick() subtracts them from its counters. With last_tick_
    // at 0 the next tick only sets a base and adds no rate.
    frames_at_tick_ = 0;
    bytes_at_tick_ = 0;
    last_tick_ = 0;
    // The first image after a restart is taken at once (a playback's seek
    // shows the frame it landed on).
    image_taken_ = 0;
}

bool LiveChannel::add_pose(const kiv::FrameView& frame, double seconds)
{
    const kiv::Result<kiv::Pose> pose = frame.pose();
    if (!pose) {
        misfit_ = pose.error().detail;
        return false;
    }
    const PoseRow point{seconds,
                        shortest(pose->position[0]),
                        shortest(pose->position[1]),
                        shortest(pose->position[2]),
                        shortest(pose->orientation[0]),
                        shortest(pose->orientation[1]),
                        shortest(pose->orientation[2]),
                        shortest(pose->orientation[3]),
                        pose->device_time,
                        static_cast<double>(pose->state),
                        static_cast<double>(run_)};
    // The two stores overflow differently: the pending list refuses new rows until a tick empties
    // it, while the trajectory drops its oldest point.
    if (pending_poses_.size() < kPendingLimit) pending_poses_.push_back(point);
    trajectory_.push_back(point);
    if (trajectory_.size() > kTrajectoryLimit) trajectory_.pop_front();
    return true;
}

bool LiveChannel::add_imu(const kiv::FrameView& frame, double seconds)
{
    const kiv::Result<kiv::ImuSamples> imu = frame.imu();
    if (!imu) {
        misfit_ = imu.error().detail;
        return false;
    }
    // The samples of one frame all get that frame's time; those past the limit are left out.
    for (const kiv::ImuSample& s : imu->samples)
        if (pending_imu_.size() < kPendingLimit)
            pending_imu_.push_back({seconds, s.accel[0], s.accel[1], s.accel[2], s.gyro[0], s.gyro[1], s.gyro[2]});
    return true;
}

bool LiveChannel::add_image(const kiv::FrameView& frame, Millis now)
{
    const kiv::Result<kiv::ImageView> image = frame.image();
    if (!image) {
        misfit_ = image.error().detail;
        return false;
    }
    // Checked after decoding, so a frame skipped for coming too soon still counts as fitting the
    // layout.
    if (now - image_taken_ < kImageInterval) return true;
    image_.width = image->width;
    image_.height = image->height;
    // Whole division drops small row padding: a stride of 1288 at width 640 gives 2. A width of 0
    // gives 0 and avoids dividing by it.
    image_.bytes_per_pixel = image->width > 0 ? image->stride / image->width : 0;
    image_.sequence = frame.sequence();
    // Not reset by restart(), so it keeps rising across runs; 0 means no picture has been taken
    // yet.
    ++image_.number;
    image_.pixels.assign(image->data, image->data + image->size);
    image_taken_ = now;
    return true;
}

void LiveChannel::add_frame(const kiv::FrameView& frame, Millis now)
{
    const net_kiv_frame_info info = frame.header.frame_info();
    const double stamp = stamp_seconds(frame, now);
    // Taken once for the whole update, so a reader never sees the counters of one frame with the
    // picture or preview of another.
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.add(info, frame.payload, static_cast<double>(now) / 1000.0);
    last_ = info;
    // Only a frame with a host time adds a delay: received less host time, in milliseconds.
    if (frame.host_time != std::chrono::steady_clock::time_point{})
        delay_.add(now, std::chrono::duration<double, std::milli>(frame.received - frame.host_time).count());
    // Stays false for a raw channel, which therefore shows a preview but isn't counted as
    // undecodable.
    bool fits = false;
    switch (layout_.kind) {
    case kiv::ChannelKind::Pose: fits = add_pose(frame, stamp); break;
    case kiv::ChannelKind::Imu: fits = add_imu(frame, stamp); break;
    case kiv::ChannelKind::Image: fits = add_image(frame, now); break;
    case kiv::ChannelKind::Raw: break;
    }
    fits_layout_ = fits;
    if (!fits && layout_.kind != kiv::ChannelKind::Raw) ++undecodable_;
    // Without a picture the page shows the payload's first bytes instead.
    if (!fits) preview_ = hex_preview(frame.payload, frame.size);
}

// Must be called with mutex_ held and doesn't lock it itself, as a std::mutex can't be taken twice
// by one thread. Null stands for "not known": gaps is null when the frames carry no sequence, and
// 0 when they do and none was lost.
json LiveChannel::figures() const
{
    json out{{"channel", layout_.number},
             {"layout", layout_json(layout_)},
             {"frames", stats_.frames()},
             {"bytes", stats_.bytes()},
             {"gaps", stats_.carries_sequence() ? json(stats_.sequence_gaps()) : json(nullptr)},
             {"crc_failures", stats_.carries_crc() ? json(stats_.crc_failures()) : json(nullptr)},
             {"undecodable", undecodable_},
             {"fps", history_.empty() ? 0.0 : history_.back().frames_per_second},
             {"mbps", history_.empty() ? 0.0 : history_.back().megabytes_per_second},
             {"delay", delay_figures_}};
    out["header"] = stats_.frames() > 0 ? header_json(last_) : json(nullptr);
    out["fits_layout"] = fits_layout_;
    out["misfit"] = misfit_.empty() ? json(nullptr) : json(misfit_);
    out["preview"] = fits_layout_ ? json(nullptr) : json(preview_);
    // Describes the picture only; the pixels are fetched through image().
    out["image"] = image_.number > 0 ? json{{"number", image_.number},
                                            {"sequence", image_.sequence},
                                            {"width", image_.width},
                                            {"height", image_.height},
                                            {"bytes_per_pixel", image_.bytes_per_pixel}}
                                     : json(nullptr);
    return out;
}

json LiveChannel::tick(Millis now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The first tick has nothing to compare with, and a clock that stood still or went back would
    // give a zero or negative time.
    if (last_tick_ > 0 && now > last_tick_) {
        const double seconds = static_cast<double>(now - last_tick_) / 1000.0;
        // With 15 frames and 1,000,000 bytes more after 500 ms, this adds 15 / 0.5 = 30 frames and
        // 1 / 0.5 = 2 megabytes per second.
        history_.push_back({now, static_cast<double>(stats_.frames() - frames_at_tick_) / seconds,
                            static_cast<double>(stats_.bytes() - bytes_at_tick_) / 1e6 / seconds});
        while (!history_.empty() && history_.front().time < now - kHistory) history_.pop_front();
    }
    last_tick_ = now;
    frames_at_tick_ = stats_.frames();
    bytes_at_tick_ = stats_.bytes();
    // Stored so that a snapshot between ticks reports the same delay as the last tick.
    delay_figures_ = delay_.figures(now);

    // Comes after the new rate point, whose values figures() reads from the back of history_.
    json out = figures();
    out["time"] = now;
    out["poses"] = rows_json(pending_poses_);
    out["imu"] = rows_json(pending_imu_);
    // Each pending row goes out in one tick only, so the caller must pass the result on to
    // everyone who needs it.
    pending_poses_.clear();
    pending_imu_.clear();
    return out;
}

// Leaves the pending rows alone, so a pose that is still waiting can appear both here in the
// trajectory and in the next tick().
json LiveChannel::snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    json out = figures();
    json history = json::array();
    for (const RatePoint& point : history_)
        history.push_back({point.time, point.frames_per_second, point.megabytes_per_second});
    out["history"] = std::move(history);
    out["trajectory"] = rows_json(trajectory_);
    return out;
}

// Copies the pixels under the lock, so the caller can use them while new frames arrive. Without a
// picture it returns false and leaves copy as it was.
bool LiveChannel::image(ImageCopy& copy) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (image_.number == 0) return false;
    copy = image_;
    return true;
}

}  // namespace kiv::cli::view
