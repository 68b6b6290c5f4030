// The stream recording container written by `kiv stream --out` and served by
// `kiv-sim --replay`. All numbers little-endian.
//
//   file header, 32 bytes:
//     0  8  magic "KIVREC01"
//     8  4  format version (1)
//    12  4  channel (int32)
//    16  8  recording start, nanoseconds since the Unix epoch (uint64)
//    24  8  reserved, zero
//   then per frame:
//     0  8  receive time, nanoseconds since the recording start (uint64)
//     8 32  the frame's wire header: magic 33 CC CC 33, value0 (u32),
//           value1 (double), value2, value3, value4, length (u32 each)
//    40  n  the payload, `length` bytes
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kiv_sdk.h"

namespace kiv::cli {

constexpr char kRecordingMagic[8] = {'K', 'I', 'V', 'R', 'E', 'C', '0', '1'};
constexpr uint32_t kRecordingVersion = 1;
constexpr size_t kRecordingHeaderSize = 32;
constexpr size_t kFrameRecordHeadSize = 8 + 32;

struct RecordedFrame {
    uint64_t receive_ns = 0;
    net_kiv_frame_info info{};
    std::vector<unsigned char> payload;
};

// Frames are handed to the file system at least every tenth of a second of
// receive time (a flood of small ones fills the buffer sooner), so that a full
// disk shows within that time; error() then holds the errno of the first
// failure, which ends the writing.
class RecordingWriter {
public:
    ~RecordingWriter();
    bool open(const std::string& path, int32_t channel);
    bool write(uint64_t receive_ns, const net_kiv_frame_info& info, const unsigned char* payload);
    // False when this or any earlier call failed (a failure may show only here).
    bool close();
    int error() const { return error_; }

private:
    bool written(bool ok);

    std::FILE* file_ = nullptr;
    int error_ = 0;
    uint64_t flushed_ns_ = 0;
};

class RecordingReader {
public:
    ~RecordingReader();
    // False when the file cannot be opened or does not start with a valid header.
    bool open(const std::string& path, std::string& error);
    int32_t channel() const { return channel_; }
    uint64_t start_ns() const { return start_ns_; }
    // False at the end of the file; `error` is set when the file is damaged.
    bool next(RecordedFrame& frame, std::string& error);

private:
    std::FILE* file_ = nullptr;
    int32_t channel_ = 0;
    uint64_t start_ns_ = 0;
};

// The 32-byte wire header of a frame, as the device sent it.
void encode_wire_header(const net_kiv_frame_info& info, unsigned char out[32]);
// Reads a wire header; false when the magic is wrong.
bool decode_wire_header(const unsigned char in[32], net_kiv_frame_info& info);

}  // namespace kiv::cli
