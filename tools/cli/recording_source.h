// Reads the frames of a recording in either format: the MCAP layout of
// kiv_recording.h or the one-channel stream recording of recording.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "recording.h"

namespace kiv::cli {

struct SourceFrame {
    int32_t channel = 0;
    uint64_t receive_ns = 0;  // since the recording started
    uint64_t epoch_ns = 0;    // since the Unix epoch
    net_kiv_frame_info info{};
    std::vector<unsigned char> payload;
};

class RecordingSource {
public:
    virtual ~RecordingSource() = default;
    // The device channels the recording holds, in order.
    virtual std::vector<int32_t> channels() const = 0;
    // Metadata records by name (MCAP only).
    virtual std::map<std::string, std::map<std::string, std::string>> metadata() const { return {}; }
    // False at the end; `error` is set when the file is damaged.
    virtual bool next(SourceFrame& frame, std::string& error) = 0;
};

// Null with `error` set when the file cannot be read or is neither format.
std::unique_ptr<RecordingSource> open_recording(const std::string& path, std::string& error);

}  // namespace kiv::cli
