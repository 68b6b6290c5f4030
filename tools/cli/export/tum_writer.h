// A pose channel as a trajectory in the TUM format: one line per pose,
// "timestamp tx ty tz qx qy qz qw", the quaternion with w last (the device
// sends it first).
#pragma once

#include <string>

#include "export/text_file_export.h"

namespace kiv::cli {

// The line of one pose, without its line end.
std::string tum_line(const std::string& time, const kiv::Pose& pose);

class TumWriter : public TextFileExport {
public:
    TumWriter(const kiv::ChannelLayout& layout, std::string path);
    bool add(const recording::Frame& frame, const std::string& time, std::string& error) override;
};

}  // namespace kiv::cli
