// An IMU channel as CSV: a header row "time,ax,ay,az,gx,gy,gz", then one
// row per sample. The device stamps frames, not samples: every sample of a
// frame has the frame's time.
#pragma once

#include <string>

#include "export/channel_export.h"
#include "export/output_file.h"

namespace kiv::cli {

class ImuCsv : public ChannelExport {
public:
    ImuCsv(const kiv::ChannelLayout& layout, std::string path);
    bool add(const recording::Frame& frame, const std::string& time, std::string& error) override;
    bool finish(std::string& error) override;

private:
    kiv::ChannelLayout layout_;
    std::string path_;
    File file_;
};

}  // namespace kiv::cli
