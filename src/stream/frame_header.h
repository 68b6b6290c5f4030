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
// How many of `count` bytes can be dropped while looking for the magic: up
// to the first 33 CC CC 33, or, when there is none, all but the last three
// (which may begin one). The same bytes a search one byte at a time drops.
size_t bytes_before_magic(const unsigned char* bytes, size_t count);
// The payload length announced at offset 28.
uint32_t header_length(const unsigned char* header);
// Copies every field but the magic into `info`; `info.reserved` is left alone.
void frame_info_from_header(const unsigned char* header, net_kiv_frame_info& info);

}  // namespace kiv::stream
