// CRC-32 (IEEE, reflected: zlib's crc32) as MCAP keeps it for its chunks,
// data and summary sections.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv::recording {

// The CRC of the bytes so far (`crc`, 0 to start) extended by `size` more.
uint32_t crc_update(uint32_t crc, const unsigned char* data, size_t size);

inline uint32_t crc32_of(const unsigned char* data, size_t size) { return crc_update(0, data, size); }

// The CRC of two runs of bytes back to back, from the CRC of each and the
// second's size, without reading the bytes again.
uint32_t crc_combine(uint32_t first, uint32_t second, uint64_t second_size);

}  // namespace kiv::recording
