// Frames of the data stream: a 32-byte little-endian header and a payload.
// Payloads are deterministic functions of (channel, sequence number), so a
// test can recompute any of them; value4 carries their CRC-32.
//
// Header: 0 magic 0x33CCCC33 (bytes 33 CC CC 33), 4 value0 sequence number,
// 8 value1 timestamp (double, seconds since the device came up), 16 value2,
// 20 value3, 24 value4 CRC-32 of the payload, 28 length of the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kiv::sim {

constexpr uint32_t kFrameMagic = 0x33CCCC33;
constexpr uint32_t kWrongFrameMagic = 0x34CCCC33;
constexpr size_t kFrameHeaderSize = 32;

struct FrameHeader {
    uint32_t magic = kFrameMagic;
    uint32_t value0 = 0;
    double value1 = 0.0;
    uint32_t value2 = 0;
    uint32_t value3 = 0;
    uint32_t value4 = 0;
    uint32_t length = 0;
};

void encode_frame_header(const FrameHeader& header, uint8_t out[kFrameHeaderSize]);
FrameHeader decode_frame_header(const uint8_t in[kFrameHeaderSize]);
uint32_t crc32_of(const uint8_t* data, size_t size);

struct ImageSize {
    uint32_t width;
    uint32_t height;
};

struct StreamShape {
    ImageSize grey{640, 400};  // channel 2, one byte per pixel
    ImageSize tof{240, 180};   // channels 3 and 4, two bytes per pixel (little-endian)
};

// The natural payload of a channel:
//  0 pose: 7 floats x, y, z, qw, qx, qy, qz; value2 tracking state, value3 0
//  1 IMU: 6 floats ax, ay, az (m/s^2), gx, gy, gz (rad/s); value2 1 sample, value3 24 bytes
//  2 grey image: pixel (x, y) = (x + y + seq) mod 256; value2 width, value3 height
//  3 ToF depth in mm: 500 + (7x + 3y + seq) mod 4000; value2 width, value3 height
//  4 ToF amplitude: (x xor y xor seq) mod 4096; value2 width, value3 height
// Fills payload and the header's value2, value3, value4 and length.
void natural_payload(int channel, uint32_t seq, const StreamShape& shape, uint32_t tracking_code,
                     std::vector<uint8_t>* payload, FrameHeader* header);

// A payload of a chosen size (flooding, the frame_length fault): the sequence
// number (u32) and the channel (u32), little-endian, then byte i of the
// payload is (i * 131 + channel) mod 256. The CRC of the constant tail is
// computed once, so a frame costs no pass over its payload.
class SizedPayload {
public:
    SizedPayload(int channel, size_t size);
    size_t size() const { return size_; }
    size_t prefix_size() const { return prefix_size_; }
    // Writes the first prefix_size() bytes for this sequence number.
    void prefix(uint32_t seq, uint8_t* out) const;
    const uint8_t* tail() const { return tail_.data(); }
    size_t tail_size() const { return tail_.size(); }
    uint32_t crc(uint32_t seq) const;

private:
    int channel_;
    size_t size_;
    size_t prefix_size_;
    std::vector<uint8_t> tail_;
    uint32_t tail_crc_;
};

}  // namespace kiv::sim
