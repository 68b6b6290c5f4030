// What the payload of a channel holds, as far as the viewer knows: the
// layouts the simulated device documents (pose, IMU, grey and ToF images)
// or nothing known (raw), and how a frame of each is decoded.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kiv_sdk.h"

namespace kiv::cli::view {

struct ChannelLayout {
    enum class Kind { Raw, Pose, Imu, Grey, Tof };
    Kind kind = Kind::Raw;
    // Declared image size; 0 x 0 takes the size from the header (value2 x value3).
    uint32_t width = 0;
    uint32_t height = 0;
};

// "pose", "imu", "grey", "grey:WxH", "tof", "tof:WxH" or "raw"; false with
// `error` set for anything else.
bool parse_layout(const std::string& text, ChannelLayout& layout, std::string& error);
// "CH=LAYOUT" as given to --layout.
bool parse_layout_option(const std::string& text, int32_t& channel, ChannelLayout& layout, std::string& error);
// The text parse_layout() reads back, with the size when one was declared.
std::string layout_name(const ChannelLayout& layout);

// The simulated device's documented layouts of channels 0 to 4; other channels raw.
ChannelLayout documented_layout(int32_t channel);

struct ImageShape {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytes_per_pixel = 0;  // 1 grey, 2 ToF (little-endian u16)
};

// The image a frame of an image layout carries; false when the layout is not
// an image or the payload's length does not match the size.
bool image_shape(const ChannelLayout& layout, const net_kiv_frame_info& info, ImageShape& shape);

// x, y, z, qw, qx, qy, qz; false when the payload is shorter than seven floats.
bool decode_pose(const unsigned char* payload, uint32_t length, float out[7]);
// The IMU samples of a payload, six floats each (ax ay az gx gy gz); a
// payload that is not a whole number of samples yields none.
std::vector<std::array<float, 6>> decode_imu(const unsigned char* payload, uint32_t length);

// The first `count` bytes as lower-case hex pairs separated by blanks.
std::string hex_preview(const unsigned char* payload, uint32_t length, uint32_t count = 64);

}  // namespace kiv::cli::view
