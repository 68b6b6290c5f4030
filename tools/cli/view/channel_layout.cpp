/*
 * Turns layout texts into ChannelLayout values and back, and reads payload bytes by such layouts.
 * An image frame goes through image_shape(), which checks the declared size, or else the header's,
 * against the payload length; pose and IMU payloads are converted float by float. The functions
 * share no changing state, and those returning bool write their results only on success, apart
 * from the error text.
 */
#include "channel_layout.h"

#include <cstdio>
#include <cstring>

namespace kiv::cli::view {

namespace {

// "WxH" with both in 1..65535.
bool parse_size(const std::string& text, uint32_t& width, uint32_t& height)
{
    unsigned w = 0, h = 0;
    char rest = 0;
    // The trailing %c catches leftover text: "640x400" converts 2 fields, "640x400a" 3 and "640"
    // 1, so 2 means nothing followed the height.
    if (std::sscanf(text.c_str(), "%ux%u%c", &w, &h, &rest) != 2) return false;
    if (w == 0 || h == 0 || w > 65535 || h > 65535) return false;
    width = w;
    height = h;
    return true;
}

// Payload floats are little-endian IEEE 754, as the device sends them.
float float_at(const unsigned char* p)
{
    // Each byte is widened before the shift, as a byte of 0x80 or more shifted by 24 would not fit
    // an int. Bytes 00 00 80 3f give 0x3f800000, which is 1.0, whatever the host's byte order.
    uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
                    static_cast<uint32_t>(p[3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

bool parse_layout(const std::string& text, ChannelLayout& layout, std::string& error)
{
    const std::string kind = text.substr(0, text.find(':'));
    const bool sized = text.find(':') != std::string::npos;
    ChannelLayout parsed;
    if (kind == "pose")
        parsed.kind = ChannelLayout::Kind::Pose;
    else if (kind == "imu")
        parsed.kind = ChannelLayout::Kind::Imu;
    else if (kind == "grey")
        parsed.kind = ChannelLayout::Kind::Grey;
    else if (kind == "tof")
        parsed.kind = ChannelLayout::Kind::Tof;
    else if (kind == "raw")
        parsed.kind = ChannelLayout::Kind::Raw;
    else {
        error = "unknown layout '" + text + "' (pose, imu, grey[:WxH], tof[:WxH] or raw)";
        return false;
    }
    const bool image = parsed.kind == ChannelLayout::Kind::Grey || parsed.kind == ChannelLayout::Kind::Tof;
    // "grey:" fails too, because the empty size after the colon does not parse.
    if (sized && (!image || !parse_size(text.substr(text.find(':') + 1), parsed.width, parsed.height))) {
        error = "layout '" + text + "': only grey and tof take a size, written WxH";
        return false;
    }
    layout = parsed;
    return true;
}

bool parse_layout_option(const std::string& text, int32_t& channel, ChannelLayout& layout, std::string& error)
{
    const size_t equals = text.find('=');
    int parsed_channel = -1;
    char rest = 0;
    // Exactly one field must convert: "2x=grey" gives two and "=grey" gives none, so both are
    // refused.
    if (equals == std::string::npos ||
        std::sscanf(text.substr(0, equals).c_str(), "%d%c", &parsed_channel, &rest) != 1 || parsed_channel < 0) {
        error = "--layout takes CH=LAYOUT, e.g. 2=grey:640x400, not '" + text + "'";
        return false;
    }
    if (!parse_layout(text.substr(equals + 1), layout, error)) return false;
    channel = parsed_channel;
    return true;
}

std::string layout_name(const ChannelLayout& layout)
{
    std::string name;
    switch (layout.kind) {
    case ChannelLayout::Kind::Raw: return "raw";
    case ChannelLayout::Kind::Pose: return "pose";
    case ChannelLayout::Kind::Imu: return "imu";
    case ChannelLayout::Kind::Grey: name = "grey"; break;
    case ChannelLayout::Kind::Tof: name = "tof"; break;
    }
    if (layout.width > 0) name += ":" + std::to_string(layout.width) + "x" + std::to_string(layout.height);
    return name;
}

ChannelLayout documented_layout(int32_t channel)
{
    switch (channel) {
    // Only the kind is given here and below; width and height stay 0, so image sizes come from the
    // frame header.
    case 0: return {ChannelLayout::Kind::Pose};
    case 1: return {ChannelLayout::Kind::Imu};
    case 2: return {ChannelLayout::Kind::Grey};
    case 3:
    case 4: return {ChannelLayout::Kind::Tof};
    default: return {};
    }
}

bool image_shape(const ChannelLayout& layout, const net_kiv_frame_info& info, ImageShape& shape)
{
    ImageShape found;
    if (layout.kind == ChannelLayout::Kind::Grey)
        found.bytes_per_pixel = 1;
    else if (layout.kind == ChannelLayout::Kind::Tof)
        found.bytes_per_pixel = 2;
    else
        return false;
    // The declared width decides for both sides, so a size is never half from the layout and half
    // from the header.
    found.width = layout.width > 0 ? layout.width : info.value2;
    found.height = layout.width > 0 ? layout.height : info.value3;
    if (found.width == 0 || found.height == 0 || found.width > 65535 || found.height > 65535) return false;
    // The product needs 64 bits: 65535 x 65535 x 2 is 8589672450, beyond uint32_t. A 640x400 ToF
    // image must be exactly 512000 bytes.
    const uint64_t bytes = static_cast<uint64_t>(found.width) * found.height * found.bytes_per_pixel;
    if (bytes != info.length) return false;
    shape = found;
    return true;
}

bool decode_pose(const unsigned char* payload, uint32_t length, float out[7])
{
    // Seven floats take 28 bytes; bytes after them are ignored.
    if (length < 7 * 4) return false;
    for (int i = 0; i < 7; ++i) out[i] = float_at(payload + 4 * i);
    return true;
}

std::vector<std::array<float, 6>> decode_imu(const unsigned char* payload, uint32_t length)
{
    std::vector<std::array<float, 6>> samples;
    // A sample is six floats of 4 bytes, 24 in all: 48 bytes give two samples, 50 give none.
    if (length == 0 || length % 24 != 0) return samples;
    for (uint32_t offset = 0; offset < length; offset += 24) {
        std::array<float, 6> sample;
        for (int i = 0; i < 6; ++i) sample[i] = float_at(payload + offset + 4 * i);
        samples.push_back(sample);
    }
    return samples;
}

std::string hex_preview(const unsigned char* payload, uint32_t length, uint32_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    const uint32_t shown = length < count ? length : count;
    // Three characters per byte cover two digits and a blank.
    text.reserve(shown * 3);
    for (uint32_t i = 0; i < shown; ++i) {
        if (i > 0) text += ' ';
        text += digits[payload[i] >> 4];
        text += digits[payload[i] & 15];
    }
    return text;
}

}  // namespace kiv::cli::view
