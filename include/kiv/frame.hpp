/// @file
/// kiv/frame.hpp: what a stream delivers: the view a handler sees during its
/// call, the owned Frame a queue hands out (both decode their payload with the
/// stream's channel layout), and the Queue that asks for the latter.
#ifndef KIV_FRAME_HPP
#define KIV_FRAME_HPP

#include <kiv/detail/language.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <kiv/decode.hpp>
#include <kiv/frame_header.hpp>
#include <kiv/layout.hpp>
#include <kiv/result.hpp>

namespace kiv {

namespace detail {

// The payload read as the stream's layout says, for FrameView and Frame
// alike: each gives its header, its bytes and its layout.
template <typename Frame>
struct FrameDecoding {
    Result<Pose> pose() const { return decode_pose(layout(), self().header, bytes(), size()); }
    Result<ImuSamples> imu() const { return decode_imu(layout(), self().header, bytes(), size()); }
    // A view into the frame's payload, without a copy.
    Result<ImageView> image() const { return decode_image(layout(), self().header, bytes(), size()); }
    std::uint32_t sequence() const { return self().header.sequence(); }
    double device_time() const { return self().header.device_time(); }

private:
    const Frame& self() const { return static_cast<const Frame&>(*this); }
    const std::uint8_t* bytes() const { return self().payload_bytes(); }
    std::size_t size() const { return self().payload_size(); }
    // A frame without a layout is raw: every decoder then says so.
    const ChannelLayout& layout() const
    {
        static const ChannelLayout raw;
        return self().layout ? *self().layout : raw;
    }
};

}  // namespace detail

/// A frame as a handler sees it: the payload lives only during the call.
struct FrameView : detail::FrameDecoding<FrameView> {
    /// The device channel.
    int channel = 0;
    /// The values the library handed over with the frame.
    FrameHeader header;
    /// The payload, valid only during the handler's call.
    const std::uint8_t* payload = nullptr;
    /// Payload bytes.
    std::size_t size = 0;
    /// When the stream's thread received it, on the host's steady clock.
    std::chrono::steady_clock::time_point received;
    /// When the device stamped the frame (header.value1), on the host's steady
    /// clock and as Unix time, from the stream's ClockModel: free of the
    /// delivery's delay and jitter, unlike `received`.
    std::chrono::steady_clock::time_point host_time;
    /// host_time as Unix time.
    std::chrono::system_clock::time_point host_time_unix;
    const ChannelLayout* layout = nullptr;  ///< the stream's; lives as long as the stream

    /// The payload's first byte.
    const std::uint8_t* payload_bytes() const { return payload; }
    /// The payload's bytes.
    std::size_t payload_size() const { return size; }
};

/// A frame taken from a stream's queue: header and a copy of the payload.
struct Frame : detail::FrameDecoding<Frame> {
    /// The device channel.
    int channel = 0;
    /// The values the library handed over with the frame.
    FrameHeader header;
    /// A copy of the payload.
    std::vector<std::uint8_t> payload;
    /// When the stream's thread received it, on the host's steady clock.
    std::chrono::steady_clock::time_point received;
    std::chrono::steady_clock::time_point host_time;  ///< as in FrameView
    /// host_time as Unix time.
    std::chrono::system_clock::time_point host_time_unix;
    std::shared_ptr<const ChannelLayout> layout;  ///< the stream's, kept as long as the frame

    /// The payload's first byte.
    const std::uint8_t* payload_bytes() const { return payload.data(); }
    /// The payload's bytes.
    std::size_t payload_size() const { return payload.size(); }
};

/// Stream::open with a queue instead of a handler: next() takes the frames;
/// when `capacity` frames wait, a new frame pushes out the oldest (counted).
struct Queue {
    /// Frames the queue holds at most.
    std::size_t capacity = 8;
};

}  // namespace kiv

#endif  // KIV_FRAME_HPP
