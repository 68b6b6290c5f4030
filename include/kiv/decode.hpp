/// @file
/// kiv/decode.hpp: a frame's payload read as its channel's layout says. The
/// decoders never read past `size` bytes: a payload whose length does not fit
/// the layout is an Undecodable error saying what was expected and what came.
#ifndef KIV_DECODE_HPP
#define KIV_DECODE_HPP

#include <kiv/detail/language.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <kiv/detail/export_result.hpp>
#include <kiv/frame_header.hpp>
#include <kiv/layout.hpp>
#include <kiv/result.hpp>

namespace kiv {

/// The tracking state a pose frame carries in value2.
enum class TrackingState {
    Stopped = 0,       ///< positioning is not running
    Initializing = 1,  ///< positioning starts up
    Tracking = 2,      ///< the pose is tracked
    Lost = 3,          ///< tracking was lost
};

/// "stopped", "initializing", "tracking" or "lost".
inline const char* to_string(TrackingState state)
{
    switch (state) {
    case TrackingState::Stopped: return "stopped";
    case TrackingState::Initializing: return "initializing";
    case TrackingState::Tracking: return "tracking";
    case TrackingState::Lost: return "lost";
    }
    return "unknown";
}

/// A decoded pose frame.
struct Pose {
    /// When the device stamped it (header value1), seconds since it came up.
    double device_time = 0;
    std::array<float, 3> position{};     ///< x y z
    std::array<float, 4> orientation{};  ///< w x y z
    /// The tracking state (header value2).
    TrackingState state = TrackingState::Stopped;
};

/// One IMU sample: accelerometer and gyroscope.
struct ImuSample {
    std::array<float, 3> accel{};  ///< x y z
    std::array<float, 3> gyro{};   ///< x y z
};

/// A decoded IMU frame: its samples in order.
struct ImuSamples {
    /// When the device stamped the frame (header value1).
    double device_time = 0;
    /// The samples, as many as the frame holds.
    std::vector<ImuSample> samples;
};

/// An image in the frame's own bytes: valid as long as the payload is.
struct ImageView {
    /// Pixels a row.
    std::uint32_t width = 0;
    /// Rows.
    std::uint32_t height = 0;
    const char* encoding = "mono8";  ///< "mono8" or "mono16" (little-endian)
    std::uint32_t stride = 0;        ///< bytes a row
    /// The first pixel, in the frame's payload.
    const std::uint8_t* data = nullptr;
    /// Bytes at `data`.
    std::size_t size = 0;
};

namespace detail {

constexpr std::size_t kPoseBytes = 7 * 4;
constexpr std::uint32_t kImuValueBytes = 6 * 4;

// Payload floats are little-endian IEEE 754, whatever the host's order.
inline float float_at(const std::uint8_t* p)
{
    const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline std::string channel_words(const ChannelLayout& layout)
{
    return "channel " + std::to_string(layout.number) + " (" + layout.name + ")";
}

inline Error undecodable(const char* call, std::string detail)
{
    return make_error(Errc::Undecodable, 0, call, std::move(detail));
}

inline Error wrong_kind(const char* call, const ChannelLayout& layout, ChannelKind wanted)
{
    return undecodable(call, channel_words(layout) + " is " + to_string(layout.kind) + ", not " + to_string(wanted));
}

// The words are built only for a misfit: a fitting frame costs no text.
inline std::string length_words(std::uint64_t expected, const std::string& what, std::size_t size)
{
    return "expected " + std::to_string(expected) + " bytes (" + what + "), got " + std::to_string(size);
}

struct ImuShape {
    std::uint32_t stride = 0;
    std::uint64_t count = 0;
};

// Empty when it fits; else what was expected and what came.
inline std::string imu_misfit(const ImuLayout& imu, const FrameHeader& header, std::size_t size, ImuShape& shape)
{
    shape.stride = imu.sample_bytes ? imu.sample_bytes : header.value3;
    if (shape.stride < kImuValueBytes)
        return "a sample of " + std::to_string(shape.stride) + " bytes, expected at least 24 (6 float32)";
    if (!imu.count_in_header) {
        if (size % shape.stride != 0)
            return "expected a whole number of " + std::to_string(shape.stride) + "-byte samples, got " +
                   std::to_string(size) + " bytes";
        shape.count = size / shape.stride;
        return {};
    }
    shape.count = header.value2;
    const std::uint64_t expected = shape.count * shape.stride;
    if (expected == size) return {};
    return length_words(expected,
                        std::to_string(shape.count) + " samples of " + std::to_string(shape.stride) + " bytes", size);
}

struct ImageShape {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

inline std::string image_misfit(const ChannelLayout& layout, const FrameHeader& header, std::size_t size,
                                ImageShape& shape)
{
    shape.width = layout.size_from_header() ? header.value2 : layout.width;
    shape.height = layout.size_from_header() ? header.value3 : layout.height;
    const std::uint64_t pixels = std::uint64_t{shape.width} * shape.height;
    // Above 2^62 pixels the byte count would not fit 64 bits; no payload is that long.
    const bool countable = pixels > 0 && pixels <= (std::uint64_t{1} << 62);
    const std::uint64_t expected = pixels * layout.pixel_format.bytes_per_pixel();
    if (countable && expected == size) return {};
    const std::string what = std::to_string(shape.width) + "x" + std::to_string(shape.height) + " " +
                             to_string(layout.pixel_format.encoding);
    if (!countable) return "an image of " + what + " pixels";
    return length_words(expected, what, size);
}

}  // namespace detail

/// Empty when a payload of `size` bytes fits the channel's layout (a raw
/// channel takes any); else what was expected and what came.
inline std::string payload_misfit(const ChannelLayout& layout, const FrameHeader& header, std::size_t size)
{
    switch (layout.kind) {
    case ChannelKind::Pose:
        if (size != detail::kPoseBytes) return detail::length_words(detail::kPoseBytes, "7 float32", size);
        if (header.value2 > 3) return "tracking state " + std::to_string(header.value2) + " in value2, expected 0 to 3";
        return {};
    case ChannelKind::Imu: {
        detail::ImuShape shape;
        return detail::imu_misfit(layout.imu, header, size, shape);
    }
    case ChannelKind::Image: {
        detail::ImageShape shape;
        return detail::image_misfit(layout, header, size, shape);
    }
    case ChannelKind::Raw: return {};
    }
    return {};
}

/// Whether a payload fits; the stream checks every frame with it. A fitting
/// frame builds no text (the misfit words are made only for a misfit).
inline bool fits_layout(const ChannelLayout& layout, const FrameHeader& header, std::size_t size)
{
    return payload_misfit(layout, header, size).empty();
}

/// A pose channel's payload as a Pose; Undecodable for another kind of channel or a misfit.
inline Result<Pose> decode_pose(const ChannelLayout& layout, const FrameHeader& header, const std::uint8_t* payload,
                                std::size_t size)
{
    const char* call = "kiv::decode_pose";
    if (layout.kind != ChannelKind::Pose) return detail::wrong_kind(call, layout, ChannelKind::Pose);
    const std::string misfit = payload_misfit(layout, header, size);
    if (!misfit.empty()) return detail::undecodable(call, detail::channel_words(layout) + ": " + misfit);
    Pose pose;
    pose.device_time = header.value1;
    for (std::size_t i = 0; i < 3; ++i) pose.position[i] = detail::float_at(payload + 4 * i);
    for (std::size_t i = 0; i < 4; ++i) pose.orientation[i] = detail::float_at(payload + 12 + 4 * i);
    pose.state = static_cast<TrackingState>(header.value2);
    return pose;
}

/// An IMU channel's payload as its samples; Undecodable for another kind of channel or a misfit.
inline Result<ImuSamples> decode_imu(const ChannelLayout& layout, const FrameHeader& header,
                                     const std::uint8_t* payload, std::size_t size)
{
    const char* call = "kiv::decode_imu";
    if (layout.kind != ChannelKind::Imu) return detail::wrong_kind(call, layout, ChannelKind::Imu);
    detail::ImuShape shape;
    std::string misfit = detail::imu_misfit(layout.imu, header, size, shape);
    if (!misfit.empty()) return detail::undecodable(call, detail::channel_words(layout) + ": " + misfit);
    ImuSamples imu;
    imu.device_time = header.value1;
    imu.samples.resize(static_cast<std::size_t>(shape.count));
    const std::uint8_t* sample = payload;
    for (ImuSample& out : imu.samples) {
        for (std::size_t i = 0; i < 3; ++i) out.accel[i] = detail::float_at(sample + 4 * i);
        for (std::size_t i = 0; i < 3; ++i) out.gyro[i] = detail::float_at(sample + 12 + 4 * i);
        sample += shape.stride;
    }
    return imu;
}

/// An image channel's payload as a view into it, without a copy; Undecodable for another kind of channel or a misfit.
inline Result<ImageView> decode_image(const ChannelLayout& layout, const FrameHeader& header,
                                      const std::uint8_t* payload, std::size_t size)
{
    const char* call = "kiv::decode_image";
    if (layout.kind != ChannelKind::Image) return detail::wrong_kind(call, layout, ChannelKind::Image);
    detail::ImageShape shape;
    std::string misfit = detail::image_misfit(layout, header, size, shape);
    if (!misfit.empty()) return detail::undecodable(call, detail::channel_words(layout) + ": " + misfit);
    ImageView image;
    image.width = shape.width;
    image.height = shape.height;
    image.encoding = to_string(layout.pixel_format.encoding);
    image.stride = shape.width * layout.pixel_format.bytes_per_pixel();
    image.data = payload;
    image.size = size;
    return image;
}

}  // namespace kiv

#endif  // KIV_DECODE_HPP
