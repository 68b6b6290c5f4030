#include "crc.h"

#include <isa-l/crc.h>
#include <zlib.h>

namespace kiv::recording {

// ISA-L folds with carry-less multiplies (several GB/s, five or more times
// zlib's table code on the chunks of a recording) and gives zlib's values.
uint32_t crc_update(uint32_t crc, const unsigned char* data, size_t size)
{
    if (size == 0) return crc;
    return crc32_gzip_refl(crc, data, size);
}

uint32_t crc_combine(uint32_t first, uint32_t second, uint64_t second_size)
{
    // zlib takes the size as a signed z_off64_t; no run of a recording comes near its limit.
    return static_cast<uint32_t>(crc32_combine64(first, second, static_cast<z_off64_t>(second_size)));
}

}  // namespace kiv::recording
