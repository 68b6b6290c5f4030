// The compressions of MCAP chunks: zstd and lz4 (the LZ4 frame format), as
// the container names them. Decompression never writes more than the size
// the chunk claims, so that a chunk lying about its size or a compression
// bomb ends as a damage text rather than in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ZSTD_CCtx_s;
struct LZ4F_cctx_s;

namespace kiv::recording {

enum class Compression { kNone, kZstd, kLz4 };

// "", "zstd", "lz4": the chunk's compression field.
const char* compression_name(Compression compression);
// "none", "zstd", "lz4" as a user names them; false for anything else.
bool parse_compression(const std::string& text, Compression& compression);

// Compresses chunk after chunk with one compressor context and one output
// buffer kept from chunk to chunk, so that a recording allocates nothing
// per chunk once the buffer fits its largest chunk.
class ChunkCompressor {
public:
    ChunkCompressor() = default;
    ~ChunkCompressor();
    ChunkCompressor(const ChunkCompressor&) = delete;
    ChunkCompressor& operator=(const ChunkCompressor&) = delete;

    // `level` 0 is the compressor's default; `compression` is not kNone.
    // Points `out` at `out_size` compressed bytes, valid until the next
    // call; false only when the compressor fails.
    bool compress(Compression compression, int level, const unsigned char* in, size_t size, const unsigned char*& out,
                  size_t& out_size);

private:
    unsigned char* room(size_t size);
    bool compress_zstd(int level, const unsigned char* in, size_t size, size_t& out_size);
    bool compress_lz4(int level, const unsigned char* in, size_t size, size_t& out_size);

    ZSTD_CCtx_s* zstd_ = nullptr;
    LZ4F_cctx_s* lz4_ = nullptr;
    std::unique_ptr<unsigned char[]> buffer_;
    size_t capacity_ = 0;
};

// One chunk at a time into `out` (kNone copies). `level` 0 is the
// compressor's default. False only when the compressor fails, which leaves
// `out` unspecified.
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
