#include "live_channel.h"

namespace kiv::cli::view {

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
    json out = json::array();
    for (const auto& row : rows) out.push_back(row);
    return out;
}

}  // namespace

void LiveChannel::restart()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stats_ = StreamStats();
    last_ = net_kiv_frame_info{};
    fits_layout_ = true;
    preview_.clear();
    pending_poses_.clear();
    pending_imu_.clear();
    frames_at_tick_ = 0;
    bytes_at_tick_ = 0;
    last_tick_ = 0;
}

void LiveChannel::add_frame(const net_kiv_frame_info& info, const unsigned char* payload, Millis now)
{
    const double seconds = static_cast<double>(now) / 1000.0;
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.add(info, payload, seconds);
    last_ = info;
    bool fits = true;
    switch (layout_.kind) {
    case ChannelLayout::Kind::Pose: {
        float pose[7];
        fits = decode_pose(payload, info.length, pose);
        if (!fits) break;
        const std::array<double, 4> point{seconds, pose[0], pose[1], pose[2]};
        if (pending_poses_.size() < kPendingLimit) pending_poses_.push_back(point);
        trajectory_.push_back(point);
        if (trajectory_.size() > kTrajectoryLimit) trajectory_.pop_front();
        break;
    }
    case ChannelLayout::Kind::Imu: {
        const auto samples = decode_imu(payload, info.length);
        fits = !samples.empty();
        for (const auto& s : samples)
            if (pending_imu_.size() < kPendingLimit)
                pending_imu_.push_back({seconds, s[0], s[1], s[2], s[3], s[4], s[5]});
        break;
    }
    case ChannelLayout::Kind::Grey:
    case ChannelLayout::Kind::Tof: {
        ImageShape shape;
        fits = image_shape(layout_, info, shape);
        if (fits && now - image_taken_ >= kImageInterval) {
            image_.shape = shape;
            image_.sequence = info.value0;
            ++image_.number;
            image_.pixels.assign(payload, payload + info.length);
            image_taken_ = now;
        }
        break;
    }
    case ChannelLayout::Kind::Raw: fits = false; break;
    }
    fits_layout_ = fits;
    // Without a picture the page shows the payload's first bytes instead.
    if (!fits) preview_ = hex_preview(payload, info.length);
}

json LiveChannel::figures() const
{
    json out{{"channel", channel_},
             {"layout", layout_name(layout_)},
             {"frames", stats_.frames()},
             {"bytes", stats_.bytes()},
             {"gaps", stats_.carries_sequence() ? json(stats_.sequence_gaps()) : json(nullptr)},
             {"crc_failures", stats_.carries_crc() ? json(stats_.crc_failures()) : json(nullptr)},
             {"fps", history_.empty() ? 0.0 : history_.back().frames_per_second},
             {"mbps", history_.empty() ? 0.0 : history_.back().megabytes_per_second}};
    out["header"] = stats_.frames() > 0 ? header_json(last_) : json(nullptr);
    out["fits_layout"] = fits_layout_;
    out["preview"] = fits_layout_ ? json(nullptr) : json(preview_);
    out["image"] = image_.number > 0 ? json{{"number", image_.number},
                                            {"sequence", image_.sequence},
                                            {"width", image_.shape.width},
                                            {"height", image_.shape.height},
                                            {"bytes_per_pixel", image_.shape.bytes_per_pixel}}
                                     : json(nullptr);
    return out;
}

json LiveChannel::tick(Millis now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (last_tick_ > 0 && now > last_tick_) {
        const double seconds = static_cast<double>(now - last_tick_) / 1000.0;
        history_.push_back({now, static_cast<double>(stats_.frames() - frames_at_tick_) / seconds,
                            static_cast<double>(stats_.bytes() - bytes_at_tick_) / 1e6 / seconds});
        while (!history_.empty() && history_.front().time < now - kHistory) history_.pop_front();
    }
    last_tick_ = now;
    frames_at_tick_ = stats_.frames();
    bytes_at_tick_ = stats_.bytes();

    json out = figures();
    out["time"] = now;
    out["poses"] = rows_json(pending_poses_);
    out["imu"] = rows_json(pending_imu_);
    pending_poses_.clear();
    pending_imu_.clear();
    return out;
}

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

bool LiveChannel::image(ImageCopy& copy) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (image_.number == 0) return false;
    copy = image_;
    return true;
}

}  // namespace kiv::cli::view
