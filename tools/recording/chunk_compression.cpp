/*
 * Compresses and decompresses chunks in memory with zstd or the LZ4 frame format. Compression goes
 * through a ChunkCompressor, whose library contexts are made on first use and whose single output
 * buffer serves both formats, so a result must be used before the next call; the free compress()
 * copies it out for callers that want a vector. Decompression is stateless: it sizes the output to
 * the claimed size first, and that size then limits what the decoder may write. Its result is a
 * text, empty on success.
 */
#include "chunk_compression.h"

#include <lz4frame.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <memory>

namespace kiv::recording {

namespace {

// One zstd frame or more, which must give exactly `out.size()` bytes.
std::string decompress_zstd(const unsigned char* in, size_t in_size, std::vector<unsigned char>& out)
{
    // The capacity given is the claimed size, so excess content comes back as an error code
    // instead of being written.
    const size_t written = ZSTD_decompress(out.data(), out.size(), in, in_size);
    if (ZSTD_isError(written)) {
        if (ZSTD_getErrorCode(written) == ZSTD_error_dstSize_tooSmall)
            return "a zstd chunk larger than its uncompressed size";
        return "a damaged zstd chunk";
    }
    if (written != out.size()) return "a zstd chunk smaller than its uncompressed size";
    return {};
}

// Frees the context on every return path of the function below.
struct Lz4Context {
    LZ4F_dctx* context = nullptr;
    ~Lz4Context() { LZ4F_freeDecompressionContext(context); }
};

// LZ4 frames back to back, which must end exactly when `out` is full.
std::string decompress_lz4(const unsigned char* in, size_t in_size, std::vector<unsigned char>& out)
{
    Lz4Context lz4;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&lz4.context, LZ4F_VERSION))) return "an lz4 chunk not read";
    size_t in_at = 0, out_at = 0;
    // Starts nonzero so that empty input, which never enters the loop, is reported as ending
    // inside a frame. After that it is the decoder's return value, 0 once a frame is complete.
    size_t hint = 1;
    while (in_at < in_size) {
        // Both sizes go in as the room available and come back as the bytes consumed and produced.
        // A hint of 0 does not end the loop: input left over starts another frame.
        size_t in_part = in_size - in_at;
        size_t out_part = out.size() - out_at;
        hint = LZ4F_decompress(lz4.context, out.data() + out_at, &out_part, in + in_at, &in_part, nullptr);
        if (LZ4F_isError(hint)) return "a damaged lz4 chunk";
        in_at += in_part;
        out_at += out_part;
        // Full, yet the frame wants more room: it holds more than it claims.
        if (out_at == out.size() && hint != 0 && in_part == 0 && out_part == 0)
            return "an lz4 chunk larger than its uncompressed size";
        // Without progress on either side the loop would never end.
        if (in_part == 0 && out_part == 0) return "a damaged lz4 chunk";
    }
    if (hint != 0) return "an lz4 chunk that ends inside a frame";
    if (out_at != out.size()) return "an lz4 chunk smaller than its uncompressed size";
    return {};
}

}  // namespace

const char* compression_name(Compression compression)
{
    switch (compression) {
    case Compression::kNone: return "";
    case Compression::kZstd: return "zstd";
    case Compression::kLz4: return "lz4";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

// Leaves `compression` as it was when the text is not recognised.
bool parse_compression(const std::string& text, Compression& compression)
{
    if (text == "none")
        compression = Compression::kNone;
    else if (text == "zstd")
        compression = Compression::kZstd;
    else if (text == "lz4")
        compression = Compression::kLz4;
    else
        return false;
    return true;
}

ChunkCompressor::~ChunkCompressor()
{
    ZSTD_freeCCtx(zstd_);
    LZ4F_freeCompressionContext(lz4_);
}

// Grows the buffer only past its largest size so far; its bytes are never
// cleared, as the compressor writes every byte it hands out.
unsigned char* ChunkCompressor::room(size_t size)
{
    // Growing drops the old bytes without copying them, so a pointer from an earlier call is no
    // longer valid. The capacity is set after the allocation, so it stays true if that throws.
    if (size > capacity_) {
        buffer_.reset(new unsigned char[size]);
        capacity_ = size;
    }
    return buffer_.get();
}

bool ChunkCompressor::compress_zstd(int level, const unsigned char* in, size_t size, size_t& out_size)
{
    if (!zstd_ && !(zstd_ = ZSTD_createCCtx())) return false;
    // The library's worst case for this input size, so incompressible data still fits.
    const size_t bound = ZSTD_compressBound(size);
    const size_t written = ZSTD_compressCCtx(zstd_, room(bound), bound, in, size, level);
    if (ZSTD_isError(written)) return false;
    out_size = written;
    return true;
}

// One LZ4 frame that states its content size, as LZ4F_compressFrame writes
// it, through a context kept for the next chunk.
bool ChunkCompressor::compress_lz4(int level, const unsigned char* in, size_t size, size_t& out_size)
{
    if (!lz4_ && LZ4F_isError(LZ4F_createCompressionContext(&lz4_, LZ4F_VERSION))) {
        // Null again, so the next call retries the creation and the destructor has no context to
        // free.
        lz4_ = nullptr;
        return false;
    }
    LZ4F_preferences_t preferences{};
    preferences.compressionLevel = level;
    preferences.frameInfo.contentSize = size;
    // Nothing held back between calls: the frame bound then holds.
    preferences.autoFlush = 1;
    // This bound covers the whole frame, header and end mark included. The buffer is therefore
    // sized once and stays put while the three calls below append to it at `at`.
    const size_t bound = LZ4F_compressFrameBound(size, &preferences);
    unsigned char* out = room(bound);
    size_t at = LZ4F_compressBegin(lz4_, out, bound, &preferences);
    if (LZ4F_isError(at)) return false;
    const size_t body = LZ4F_compressUpdate(lz4_, out + at, bound - at, in, size, nullptr);
    if (LZ4F_isError(body)) return false;
    at += body;
    const size_t end = LZ4F_compressEnd(lz4_, out + at, bound - at, nullptr);
    if (LZ4F_isError(end)) return false;
    out_size = at + end;
    return true;
}

bool ChunkCompressor::compress(Compression compression, int level, const unsigned char* in, size_t size,
                               const unsigned char*& out, size_t& out_size)
{
    // kNone matches neither test and so returns false.
    bool ok = false;
    if (compression == Compression::kZstd) ok = compress_zstd(level, in, size, out_size);
    if (compression == Compression::kLz4) ok = compress_lz4(level, in, size, out_size);
    // Taken after compressing, as room() may have replaced the buffer.
    out = buffer_.get();
    return ok;
}

bool compress(Compression compression, int level, const unsigned char* in, size_t size, std::vector<unsigned char>& out)
{
    if (compression == Compression::kNone) {
        out.assign(in, in + size);
        return true;
    }
    // Made afresh for each call, with its own context and buffer; a caller with many chunks saves
    // that by keeping a ChunkCompressor.
    ChunkCompressor compressor;
    const unsigned char* data = nullptr;
    size_t data_size = 0;
    if (!compressor.compress(compression, level, in, size, data, data_size)) return false;
    out.assign(data, data + data_size);
    return true;
}

// Must accept the same names as decompress() below; the empty name of an uncompressed chunk is not
// among them.
bool known_compression(const std::string& name) { return name == "zstd" || name == "lz4"; }

std::string decompress(const std::string& name, const unsigned char* in, size_t in_size, uint64_t size,
                       std::vector<unsigned char>& out)
{
    out.resize(static_cast<size_t>(size));
    if (name == "zstd") return decompress_zstd(in, in_size, out);
    if (name == "lz4") return decompress_lz4(in, in_size, out);
    return "a chunk compressed with \"" + name + "\"";
}

}  // namespace kiv::recording
