// One channel of a decoded export: what takes its frames, writes its files
// and tells what it wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kiv/kiv.hpp>

#include "recording/reader.h"

namespace kiv::cli {

struct ChannelReport {
    uint64_t frames = 0;       // frames taken
    uint64_t undecodable = 0;  // of them, payloads that do not fit the layout, left out
    uint64_t written = 0;      // poses, IMU samples or image files
    std::vector<std::string> files;
};

class ChannelExport {
public:
    virtual ~ChannelExport() = default;
    // False with `error` set when a file cannot be written. `time` is the
    // frame's time column, as frame_time_text() gives it.
    virtual bool add(const recording::Frame& frame, const std::string& time, std::string& error) = 0;
    // Closes the files; false with `error` set when a write failed.
    virtual bool finish(std::string& error) = 0;
    const ChannelReport& report() const { return report_; }

protected:
    static bool failed(std::string& error, const std::string& what)
    {
        error = what;
        return false;
    }
    ChannelReport report_;
};

}  // namespace kiv::cli
