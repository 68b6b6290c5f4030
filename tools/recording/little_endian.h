// Little-endian numbers in byte buffers, as both recording formats store them.
#pragma once

#include <cstdint>

namespace kiv::recording {

inline uint64_t get_le(const unsigned char* in, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return value;
}

inline void put_le(unsigned char* out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace kiv::recording
