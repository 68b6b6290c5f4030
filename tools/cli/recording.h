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

class RecordingWriter {
public:
    ~RecordingWriter();
    bool open(const std::string& path, int32_t channel);
    bool write(uint64_t receive_ns, const net_kiv_frame_info& info, const unsigned char* payload);
    bool close();

private:
    std::FILE* file_ = nullptr;
};

}  // namespace kiv::cli
