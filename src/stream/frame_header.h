// The 32-byte frame header of the data stream, read by byte offsets from the
// little-endian wire form, whatever the host's byte order and alignment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiv_sdk.h"

namespace kiv::stream {

constexpr size_t kFrameHeaderSize = 32;
constexpr size_t kMagicSize = 4;

uint32_t read_u32_le(const unsigned char* bytes);
uint64_t read_u64_le(const unsigned char* bytes);

// Whether the first four bytes are 33 CC CC 33.
bool header_has_magic(const unsigned char* header);
// The payload length announced at offset 28.
uint32_t header_length(const unsigned char* header);
// Copies every field but the magic into `info`; `info.reserved` is left alone.
void frame_info_from_header(const unsigned char* header, net_kiv_frame_info& info);

}  // namespace kiv::stream
