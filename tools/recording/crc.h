// CRC-32 (IEEE) as MCAP keeps it for its chunks, data and summary sections.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv::recording {

// The CRC of the bytes so far (`crc`, 0 to start) extended by `size` more.
uint32_t crc_update(uint32_t crc, const unsigned char* data, size_t size);

inline uint32_t crc32_of(const unsigned char* data, size_t size) { return crc_update(0, data, size); }

}  // namespace kiv::recording
