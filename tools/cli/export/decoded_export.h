// A recording decoded into files a host's tools read: in DIR, per channel
// named NAME by the layout, a pose channel as NAME.tum, an IMU channel as
// NAME.csv, an image channel as NAME/NNNNNN.pgm|png with the index NAME.csv;
// raw channels are left out. The time column is on the clock the caller
// picks. Payloads that do not fit the layout are counted and left out.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "export/channel_export.h"
#include "export/frame_time.h"
#include "export/image_encoding.h"

namespace kiv::cli {

struct DecodedOptions {
    std::string dir;
    ImageFormat images = ImageFormat::kPng;
    FrameClock clock = FrameClock::kDevice;
};

class DecodedExport {
public:
    DecodedExport(DecodedOptions options, const kiv::Layout& layout);

    bool add(const recording::Frame& frame, std::string& error);
    bool finish(std::string& error);

    // The channels that had a frame and are decoded, by number.
    std::map<int32_t, const ChannelReport*> reports() const;

private:
    // The channel's export, made at its first frame; null for a raw channel.
    ChannelExport* channel_export(int32_t channel);

    DecodedOptions options_;
    const kiv::Layout& layout_;
    std::map<int32_t, std::unique_ptr<ChannelExport>> channels_;
};

}  // namespace kiv::cli
