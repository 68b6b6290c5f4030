// A channel exported as one text file: opened on the channel's first frame
// with its heading line, closed (and its writes checked) at the end.
#pragma once

#include <cstdio>
#include <string>

#include "export/channel_export.h"
#include "export/output_file.h"

namespace kiv::cli {

class TextFileExport : public ChannelExport {
public:
    bool finish(std::string& error) override;

protected:
    TextFileExport(const kiv::ChannelLayout& layout, std::string path, std::string heading);
    // The file, opened with its heading on the first call; null with
    // `error` set when it cannot be written.
    std::FILE* file(std::string& error);

    const kiv::ChannelLayout layout_;

private:
    const std::string path_;
    const std::string heading_;
    File file_;
};

}  // namespace kiv::cli
