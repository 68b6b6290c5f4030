// kiv/frame.hpp: what a stream delivers: the frame header, the view a
// handler sees during its call, the owned Frame a queue hands out, and the
// Queue that asks for the latter.
#ifndef KIV_FRAME_HPP
#define KIV_FRAME_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kiv {

// The frame information the library hands over (value0..value4 are the
// device's; kiv-sim sends a sequence number, a timestamp, two channel fields
// and the payload's CRC-32).
struct FrameHeader {
    std::uint32_t value0 = 0;
    double value1 = 0;
    std::uint32_t value2 = 0;
    std::uint32_t value3 = 0;
    std::uint32_t value4 = 0;
    std::uint32_t length = 0;  // payload bytes
};

// A frame as a handler sees it: the payload lives only during the call.
struct FrameView {
    int channel = 0;
    FrameHeader header;
    const std::uint8_t* payload = nullptr;
    std::size_t size = 0;
    std::chrono::steady_clock::time_point received;
    // When the device stamped the frame (header.value1), on the host's steady
    // clock and as Unix time, from the stream's ClockModel: free of the
    // delivery's delay and jitter, unlike `received`.
    std::chrono::steady_clock::time_point host_time;
    std::chrono::system_clock::time_point host_time_unix;
};

// A frame taken from a stream's queue: header and a copy of the payload.
struct Frame {
    int channel = 0;
    FrameHeader header;
    std::vector<std::uint8_t> payload;
    std::chrono::steady_clock::time_point received;
    std::chrono::steady_clock::time_point host_time;  // as in FrameView
    std::chrono::system_clock::time_point host_time_unix;
};

// Stream::open with a queue instead of a handler: next() takes the frames;
// when `capacity` frames wait, a new frame pushes out the oldest (counted).
struct Queue {
    std::size_t capacity = 8;
};

}  // namespace kiv

#endif  // KIV_FRAME_HPP
