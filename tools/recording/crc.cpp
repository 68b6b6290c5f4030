#include "crc.h"

#include <zlib.h>

#include <algorithm>

namespace kiv::recording {

uint32_t crc_update(uint32_t crc, const unsigned char* data, size_t size)
{
    // zlib takes at most a uInt at a time.
    while (size > 0) {
        const uInt part = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        crc = static_cast<uint32_t>(crc32(crc, data, part));
        data += part;
        size -= part;
    }
    return crc;
}

}  // namespace kiv::recording
