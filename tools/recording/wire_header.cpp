/*
 * Converts the frame header between the SDK's struct and its little-endian bytes, field by field,
 * so that neither the struct's padding nor the host's byte order reaches a recording. Both
 * directions use the same offsets and widths; a field changed in one must be changed in the other.
 */
#include "wire_header.h"

#include <cstring>

#include "little_endian.h"

namespace kiv::recording {

void encode_wire_header(const net_kiv_frame_info& info, unsigned char out[KIV_RECORDING_HEADER_SIZE])
{
    uint64_t value1 = 0;
    // The bits of value1 are copied, not converted, so its 8 bytes come back unchanged in
    // decode_wire_header.
    std::memcpy(&value1, &info.value1, sizeof value1);
    // The constant is written, not a member of info, so an encoded header passes the magic check
    // on decoding.
    put_le(out + KIV_RECORDING_MAGIC_AT, NET_KIV_FRAME_MAGIC, 4);
    put_le(out + KIV_RECORDING_VALUE0_AT, info.value0, 4);
    put_le(out + KIV_RECORDING_VALUE1_AT, value1, 8);
    put_le(out + KIV_RECORDING_VALUE2_AT, info.value2, 4);
    put_le(out + KIV_RECORDING_VALUE3_AT, info.value3, 4);
    put_le(out + KIV_RECORDING_VALUE4_AT, info.value4, 4);
    put_le(out + KIV_RECORDING_LENGTH_AT, info.length, 4);
}

bool decode_wire_header(const unsigned char in[KIV_RECORDING_HEADER_SIZE], net_kiv_frame_info& info)
{
    if (get_le(in + KIV_RECORDING_MAGIC_AT, 4) != NET_KIV_FRAME_MAGIC) return false;
    const uint64_t value1 = get_le(in + KIV_RECORDING_VALUE1_AT, 8);
    info.value0 = static_cast<uint32_t>(get_le(in + KIV_RECORDING_VALUE0_AT, 4));
    std::memcpy(&info.value1, &value1, sizeof info.value1);
    info.value2 = static_cast<uint32_t>(get_le(in + KIV_RECORDING_VALUE2_AT, 4));
    info.value3 = static_cast<uint32_t>(get_le(in + KIV_RECORDING_VALUE3_AT, 4));
    info.value4 = static_cast<uint32_t>(get_le(in + KIV_RECORDING_VALUE4_AT, 4));
    info.length = static_cast<uint32_t>(get_le(in + KIV_RECORDING_LENGTH_AT, 4));
    return true;
}

}  // namespace kiv::recording
