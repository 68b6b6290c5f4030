/*
 * Produces the bytes of stream frames: payloads computed from channel and sequence number, and the
 * header that describes them. natural_payload() picks a generator by channel, then records the
 * length and CRC in the header; the caller supplies the sequence number and timestamp before
 * encode_frame_header() serialises it. SizedPayload is the other route, for payloads of a given
 * size, and leaves filling the header to its caller. Nothing here keeps global state, so equal
 * inputs give equal bytes.
 */
#include "stream/stream_frames.h"

#include <zlib.h>

#include <cmath>
#include <cstring>

namespace kiv::sim {
namespace {

void put_u32(uint8_t* out, uint32_t value)
{
    // Shifting fixes the byte order whatever the host's: 0x33CCCC33 is written as 33 CC CC 33.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_u32(const uint8_t* in)
{
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
           static_cast<uint32_t>(in[3]) << 24;
}

void put_f64(uint8_t* out, double value)
{
    uint64_t bits;
    // Copying the bits avoids the undefined behaviour of reading a double through an integer
    // pointer.
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

double get_f64(const uint8_t* in)
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(in[i]) << (8 * i);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Narrows each value to a 4-byte float and replaces the payload's former content; seven values
// give 28 bytes.
void put_floats(std::vector<uint8_t>* payload, std::initializer_list<double> values)
{
    payload->resize(values.size() * 4);
    uint8_t* out = payload->data();
    for (double value : values) {
        float narrow = static_cast<float>(value);
        uint32_t bits;
        std::memcpy(&bits, &narrow, sizeof bits);
        put_u32(out, bits);
        out += 4;
    }
}

void pose_payload(uint32_t seq, std::vector<uint8_t>* payload)
{
    // A slow circle of 2 m radius at the nominal 100 Hz, heading along it.
    const double t = seq * 0.01;
    // The heading is the position angle plus a quarter turn, the tangent of the circle. At seq 0
    // the position is (2, 0) and yaw is 90 degrees, so qw and qz are both about 0.707. A lap takes
    // 2 pi / 0.2, about 31.4 s.
    const double yaw = 0.2 * t + M_PI / 2;
    put_floats(payload, {2.0 * std::cos(0.2 * t), 2.0 * std::sin(0.2 * t), 0.1 * std::sin(t), std::cos(yaw / 2), 0.0,
                         0.0, std::sin(yaw / 2)});
}

void imu_payload(uint32_t seq, std::vector<uint8_t>* payload)
{
    // The last value, a constant 0.2 rad/s about z, equals the turn rate of the pose circle.
    put_floats(payload,
               {0.1 * std::sin(seq * 0.05), 0.1 * std::cos(seq * 0.05), 9.81, 0.01 * std::sin(seq * 0.02), 0.0, 0.2});
}

void grey_payload(uint32_t seq, ImageSize size, std::vector<uint8_t>* payload)
{
    // Widening before the multiplication keeps the product from wrapping in 32 bits.
    payload->resize(static_cast<size_t>(size.width) * size.height);
    uint8_t* out = payload->data();
    for (uint32_t y = 0; y < size.height; ++y) {
        // The cast wraps the sum at 256, so the pattern moves one pixel to the left with each
        // frame.
        for (uint32_t x = 0; x < size.width; ++x) *out++ = static_cast<uint8_t>(x + y + seq);
    }
}

void tof_payload(uint32_t seq, ImageSize size, bool depth, std::vector<uint8_t>* payload)
{
    payload->resize(static_cast<size_t>(size.width) * size.height * 2);
    uint8_t* out = payload->data();
    for (uint32_t y = 0; y < size.height; ++y) {
        for (uint32_t x = 0; x < size.width; ++x) {
            // Depth stays within 500 to 4499 and amplitude within 0 to 4095, so two bytes hold
            // either. For x 10, y 20, seq 5 the depth is 500 + 135 = 635.
            uint32_t value = depth ? 500 + (7 * x + 3 * y + seq) % 4000 : (x ^ y ^ seq) % 4096;
            *out++ = static_cast<uint8_t>(value);
            *out++ = static_cast<uint8_t>(value >> 8);
        }
    }
}

}  // namespace

void encode_frame_header(const FrameHeader& header, uint8_t out[kFrameHeaderSize])
{
    put_u32(out + 0, header.magic);
    put_u32(out + 4, header.value0);
    put_f64(out + 8, header.value1);
    put_u32(out + 16, header.value2);
    put_u32(out + 20, header.value3);
    put_u32(out + 24, header.value4);
    put_u32(out + 28, header.length);
}

FrameHeader decode_frame_header(const uint8_t in[kFrameHeaderSize])
{
    // Fields are taken as they come: neither magic nor length is checked here, so that is up to
    // the caller.
    FrameHeader header;
    header.magic = get_u32(in + 0);
    header.value0 = get_u32(in + 4);
    header.value1 = get_f64(in + 8);
    header.value2 = get_u32(in + 16);
    header.value3 = get_u32(in + 20);
    header.value4 = get_u32(in + 24);
    header.length = get_u32(in + 28);
    return header;
}

uint32_t crc32_of(const uint8_t* data, size_t size)
{
    // crc32_z takes a size_t length, where crc32 takes a narrower uInt; the inner call yields
    // zlib's starting value.
    return static_cast<uint32_t>(crc32_z(crc32(0L, Z_NULL, 0), data, size));
}

void natural_payload(int channel, uint32_t seq, const StreamShape& shape, uint32_t tracking_code,
                     std::vector<uint8_t>* payload, FrameHeader* header)
{
    // Cleared first so that a channel that sets only one field, or neither, does not pass on
    // values left in the caller's header.
    header->value2 = 0;
    header->value3 = 0;
    switch (channel) {
    case 0:
        pose_payload(seq, payload);
        header->value2 = tracking_code;
        break;
    case 1:
        imu_payload(seq, payload);
        header->value2 = 1;
        header->value3 = 24;
        break;
    case 2:
        grey_payload(seq, shape.grey, payload);
        header->value2 = shape.grey.width;
        header->value3 = shape.grey.height;
        break;
    case 3:
    case 4:
        tof_payload(seq, shape.tof, channel == 3, payload);
        header->value2 = shape.tof.width;
        header->value3 = shape.tof.height;
        break;
    // An unknown channel gives an empty payload, hence length 0 and CRC 0.
    default: payload->clear(); break;
    }
    header->length = static_cast<uint32_t>(payload->size());
    header->value4 = crc32_of(payload->data(), payload->size());
}

// The initialisers build on each other in member declaration order: tail_ needs prefix_size_, so
// the two must not be swapped in the class. Size 1000 splits into 8 + 992 bytes, size 5 into 5 +
// 0.
SizedPayload::SizedPayload(int channel, size_t size)
    : channel_(channel), size_(size), prefix_size_(size < 8 ? size : 8), tail_(size - prefix_size_)
{
    for (size_t i = 0; i < tail_.size(); ++i) {
        // The index counts from the start of the whole payload, not of the tail: the first tail
        // byte on channel 2 is (8 * 131 + 2) mod 256 = 26.
        tail_[i] = static_cast<uint8_t>((i + prefix_size_) * 131 + static_cast<size_t>(channel));
    }
    tail_crc_ = crc32_of(tail_.data(), tail_.size());
}

void SizedPayload::prefix(uint32_t seq, uint8_t* out) const
{
    // Both words are built in full and then cut, so a 6-byte payload carries the sequence number
    // and the low two bytes of the channel.
    uint8_t full[8];
    put_u32(full, seq);
    put_u32(full + 4, static_cast<uint32_t>(channel_));
    std::memcpy(out, full, prefix_size_);
}

uint32_t SizedPayload::crc(uint32_t seq) const
{
    uint8_t head[8];
    prefix(seq, head);
    uint32_t head_crc = crc32_of(head, prefix_size_);
    if (tail_.empty()) return head_crc;
    // Merging needs only the tail's CRC and length, so the tail bytes are not read again for each
    // frame.
    return static_cast<uint32_t>(crc32_combine(head_crc, tail_crc_, static_cast<z_off_t>(tail_.size())));
}

}  // namespace kiv::sim
