// An image channel as one file a frame, DIR/NAME/NNNNNN.pgm or .png (the
// frame's index in the channel's recorded frames), and an index, DIR/NAME.csv,
// with the header row "time,sequence,file": which file holds which frame.
#pragma once

#include <string>

#include "export/channel_export.h"
#include "export/image_encoding.h"
#include "export/output_file.h"

namespace kiv::cli {

class ImageFiles : public ChannelExport {
public:
    // `dir`/`name`: the export's folder and the channel's file name.
    ImageFiles(const kiv::ChannelLayout& layout, const std::string& dir, const std::string& name, ImageFormat format);
    bool add(const recording::Frame& frame, const std::string& time, std::string& error) override;
    bool finish(std::string& error) override;

private:
    bool open(std::string& error);

    kiv::ChannelLayout layout_;
    std::string dir_, name_, index_path_;
    ImageFormat format_;
    File index_;
};

}  // namespace kiv::cli
