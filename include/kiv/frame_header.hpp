/// @file
/// kiv/frame_header.hpp: the five values and the length the library hands
/// over with every frame, and their meaning on the documented device.
#ifndef KIV_FRAME_HEADER_HPP
#define KIV_FRAME_HEADER_HPP

#include <kiv/detail/language.hpp>

#include <cstdint>

#include "kiv_sdk.h"

namespace kiv {

/// The frame information the library hands over (value0..value4 are the
/// device's; the documented device sends a sequence number, its time, two
/// channel fields and the payload's CRC-32).
struct FrameHeader {
    /// The device's; the documented device: the frame's sequence number.
    std::uint32_t value0 = 0;
    /// The device's; the documented device: its time.
    double value1 = 0;
    /// The device's; images: width.
    std::uint32_t value2 = 0;
    /// The device's; images: height.
    std::uint32_t value3 = 0;
    /// The device's; the documented device: the payload's CRC-32.
    std::uint32_t value4 = 0;
    std::uint32_t length = 0;  ///< payload bytes

    /// The documented device's meaning of the values.
    std::uint32_t sequence() const { return value0; }
    double device_time() const { return value1; }   ///< seconds since the device came up
    std::uint32_t width() const { return value2; }  ///< image channels
    /// Image channels: rows.
    std::uint32_t height() const { return value3; }
    std::uint32_t crc() const { return value4; }  ///< CRC-32 (IEEE) of the payload

    /// To and from the library's record, which recordings keep.
    static FrameHeader from(const net_kiv_frame_info& info)
    {
        FrameHeader header;
        header.value0 = info.value0;
        header.value1 = info.value1;
        header.value2 = info.value2;
        header.value3 = info.value3;
        header.value4 = info.value4;
        header.length = info.length;
        return header;
    }
    /// The library's record of this header.
    net_kiv_frame_info frame_info() const
    {
        net_kiv_frame_info info{};
        info.value0 = value0;
        info.value1 = value1;
        info.value2 = value2;
        info.value3 = value3;
        info.value4 = value4;
        info.length = length;
        return info;
    }
};

}  // namespace kiv

#endif  // KIV_FRAME_HEADER_HPP
