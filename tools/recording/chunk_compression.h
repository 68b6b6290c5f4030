// The compressions of MCAP chunks: zstd and lz4 (the LZ4 frame format), as
// the container names them. Decompression never writes more than the size
// the chunk claims, so that a chunk lying about its size or a compression
// bomb ends as a damage text rather than in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv::recording {

enum class Compression { kNone, kZstd, kLz4 };

// "", "zstd", "lz4": the chunk's compression field.
const char* compression_name(Compression compression);
// "none", "zstd", "lz4" as a user names them; false for anything else.
bool parse_compression(const std::string& text, Compression& compression);

// `level` 0 is the compressor's default. False only when the compressor
// fails, which leaves `out` unspecified.
bool compress(Compression compression, int level, const unsigned char* in, size_t size,
              std::vector<unsigned char>& out);

// Fills `out` with exactly `size` bytes from the compressed `in`; else
// says what is wrong ("" when all is well). `name` is a chunk's
// compression field other than "" and must be one of compression_name's.
std::string decompress(const std::string& name, const unsigned char* in, size_t in_size, uint64_t size,
                       std::vector<unsigned char>& out);

// True when decompress() reads chunks of this compression field.
bool known_compression(const std::string& name);

}  // namespace kiv::recording
