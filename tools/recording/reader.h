// Reads the frames of a recording in either format: the MCAP layout of
// kiv_recording.h or the one-channel .kivrec of kivrec_format.h.
//
// A reader holds one frame at a time: it reads record by record from its
// source, skips what it does not need without reading it, and checks every
// length against the bytes left in the file (or in the enclosing chunk)
// before it allocates anything. Its memory is bounded by the largest frame
// plus one channel or metadata record (kLargestHeldRecord) and, inside a
// compressed chunk, that chunk stored and decompressed (kLargestChunk each);
// an uncompressed chunk is walked in place, never loaded. No chunk may hold
// another chunk.
//
// An MCAP file that its writer never finished (killed: it lacks the closing
// magic) and that ends inside a record or before its Data End record is read
// up to its last whole record: next() then ends without an error, the
// reader's truncation() says where the file ends, and that text goes to the
// warning sink (read_warning.h). A cut inside a whole chunk, or in a file
// that was finished, stays damage.
//
// Nothing here throws or prints; every failure is a text for the caller to
// show (read_error.h), so that a language binding can map it as it likes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "byte_source.h"
#include "format.h"
#include "kiv_sdk.h"

namespace kiv::recording {

constexpr uint32_t kLargestPayload = NET_KIV_MAX_PAYLOAD;
// Far above the chunks kiv writes (about 1 MiB, or one frame of the largest
// payload); a larger one, stored or decompressed, is damage.
constexpr uint64_t kLargestChunk = uint64_t(16) << 20;
// The largest channel or metadata record, which a reader holds whole.
constexpr uint64_t kLargestHeldRecord = uint64_t(1) << 20;

struct Frame {
    int32_t channel = 0;
    uint64_t receive_ns = 0;  // since the recording started (MCAP: since its first frame)
    uint64_t epoch_ns = 0;    // since the Unix epoch
    net_kiv_frame_info info{};
    std::vector<unsigned char> payload;  // info.length bytes
};

class Reader {
public:
    virtual ~Reader() = default;
    virtual Format format() const = 0;
    // The device channels seen so far, in the order the file declares them:
    // after opening, every channel declared before the first frame.
    virtual std::vector<int32_t> channels() const = 0;
    // Metadata seen so far; after opening, every record before the first frame.
    virtual const Metadata& metadata() const = 0;

    // True with the next frame in file order; false at the end with `error`
    // empty, or on damage with `error` set (and then at every later call).
    // The end of a truncated file is an end, warned about once.
    bool next(Frame& frame, std::string& error);

    // Empty, or where a truncated file ends: read_error.h's truncated().
    const std::string& truncation() const { return truncation_; }

    // Reads up to the first frame, which next() then gives first; false with
    // `error` set when the file is damaged or holds no frame.
    bool start(std::string& error);

protected:
    // The next frame from the source; false at the end or with `error` set.
    virtual bool read_frame(Frame& frame, std::string& error) = 0;
    // Reading ends here, early but without damage: the file `name` ends at
    // byte `size`, its last whole record at `read_to`.
    void note_truncation(const std::string& name, uint64_t size, uint64_t read_to);

private:
    Frame first_;
    bool holding_first_ = false;
    std::string failure_;
    std::string truncation_, truncated_empty_;
    bool warned_ = false;
};

// Opens a recording and reads it up to its first frame. Null with `error`
// set when the file cannot be opened, is not a regular file, is neither
// format, is damaged before its first frame or holds no frame (a truncated
// file cut before its first whole frame among them).
std::unique_ptr<Reader> open_recording(const std::string& path, std::string& error);
// The same over any source; `name` stands for the file in every error text.
std::unique_ptr<Reader> open_recording(std::unique_ptr<ByteSource> bytes, const std::string& name, std::string& error);

}  // namespace kiv::recording
