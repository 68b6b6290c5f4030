/*
 * Finds the frame magic in received bytes and decodes a header's fields, all by way of
 * read_u32_le, which loads single bytes and so takes a pointer of any alignment. Only
 * bytes_before_magic checks how many bytes there are; the other functions rely on the caller to
 * supply enough.
 */
#include "stream/frame_header.h"

#include <cstring>

namespace kiv::stream {

namespace {

constexpr size_t kValue0Offset = 4;
constexpr size_t kValue1Offset = 8;
constexpr size_t kValue2Offset = 16;
constexpr size_t kValue3Offset = 20;
constexpr size_t kValue4Offset = 24;
constexpr size_t kLengthOffset = 28;

double double_from_bits(uint64_t bits)
{
    double value;
    static_assert(sizeof value == sizeof bits, "IEEE 754 binary64 expected");
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

uint32_t read_u32_le(const unsigned char* bytes)
{
    // Each byte is widened to unsigned before its shift, since a promoted int shifted by 24 could
    // reach the sign bit. 01 02 00 00 gives 0x0201, or 513.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint64_t read_u64_le(const unsigned char* bytes)
{
    return static_cast<uint64_t>(read_u32_le(bytes)) | static_cast<uint64_t>(read_u32_le(bytes + 4)) << 32;
}

bool header_has_magic(const unsigned char* header) { return read_u32_le(header) == NET_KIV_FRAME_MAGIC; }

size_t bytes_before_magic(const unsigned char* bytes, size_t count)
{
    if (count < kMagicSize) return 0;
    const size_t last_start = count - kMagicSize;
    for (size_t i = 0; i <= last_start; ++i)
        if (header_has_magic(bytes + i)) return i;
    // No magic: of 10 bytes, last_start is 6, so 7 may go and 3 stay.
    return last_start + 1;
}

uint32_t header_length(const unsigned char* header) { return read_u32_le(header + kLengthOffset); }

void frame_info_from_header(const unsigned char* header, net_kiv_frame_info& info)
{
    info.value0 = read_u32_le(header + kValue0Offset);
    info.value1 = double_from_bits(read_u64_le(header + kValue1Offset));
    info.value2 = read_u32_le(header + kValue2Offset);
    info.value3 = read_u32_le(header + kValue3Offset);
    info.value4 = read_u32_le(header + kValue4Offset);
    info.length = read_u32_le(header + kLengthOffset);
}

}  // namespace kiv::stream
