// An IMU channel as CSV: a header row "time,ax,ay,az,gx,gy,gz", then one
// row per sample. The device stamps frames, not samples: every sample of a
// frame has the frame's time.
#pragma once

#include <string>

#include "export/text_file_export.h"

namespace kiv::cli {

class ImuCsv : public TextFileExport {
public:
    ImuCsv(const kiv::ChannelLayout& layout, std::string path);
    bool add(const recording::Frame& frame, const std::string& time, std::string& error) override;
};

}  // namespace kiv::cli
