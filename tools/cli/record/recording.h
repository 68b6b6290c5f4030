// Writing the one-channel stream recording of `kiv stream --out FILE.kivrec`
// (layout in recording/kivrec_format.h); tools/recording reads it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "kiv_sdk.h"
#include "recording/kivrec_format.h"
#include "recording/wire_header.h"

namespace kiv::cli {

using recording::encode_wire_header;
using recording::kFrameRecordHeadSize;
using recording::kRecordingHeaderSize;
using recording::kRecordingMagic;
using recording::kRecordingVersion;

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

}  // namespace kiv::cli
