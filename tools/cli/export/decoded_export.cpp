/*
 * Routes each frame to the exporter of its channel, which is made at the channel's first frame and
 * kept in a map. The layout's kind picks the exporter's class, and the time column is made here,
 * so that the exporters share one clock. finish() has to follow the last add(), as it closes the
 * files and reports failed writes.
 */
#include "export/decoded_export.h"

#include "export/image_files.h"
#include "export/imu_csv.h"
#include "export/output_file.h"
#include "export/tum_writer.h"

namespace kiv::cli {

DecodedExport::DecodedExport(DecodedOptions options, const kiv::Layout& layout)
    : options_(std::move(options)), layout_(layout)
{}

ChannelExport* DecodedExport::channel_export(int32_t channel)
{
    auto found = channels_.find(channel);
    if (found != channels_.end()) return found->second.get();
    const kiv::ChannelLayout layout = layout_.channel(channel);
    const std::string name = channel_file_name(layout);
    const std::string base = options_.dir + "/" + name;
    std::unique_ptr<ChannelExport> made;
    switch (layout.kind) {
    case kiv::ChannelKind::Pose: made = std::make_unique<TumWriter>(layout, base + ".tum"); break;
    case kiv::ChannelKind::Imu: made = std::make_unique<ImuCsv>(layout, base + ".csv"); break;
    case kiv::ChannelKind::Image:
        made = std::make_unique<ImageFiles>(layout, options_.dir, name, options_.images);
        break;
    case kiv::ChannelKind::Raw: break;
    }
    // A raw channel is stored as a null pointer, so its later frames find the entry and skip the
    // layout lookup.
    return channels_.emplace(channel, std::move(made)).first->second.get();
}

bool DecodedExport::add(const recording::Frame& frame, std::string& error)
{
    ChannelExport* out = channel_export(frame.channel);
    return !out || out->add(frame, frame_time_text(options_.clock, frame), error);
}

bool DecodedExport::finish(std::string& error)
{
    bool finished = true;
    for (auto& entry : channels_) {
        std::string failure;
        // Each exporter is finished before `finished` is tested, so the rest are still closed
        // after a failure and `error` keeps the first one.
        if (entry.second && !entry.second->finish(failure) && finished) {
            error = failure;
            finished = false;
        }
    }
    return finished;
}

std::map<int32_t, const ChannelReport*> DecodedExport::reports() const
{
    std::map<int32_t, const ChannelReport*> out;
    for (const auto& [channel, exported] : channels_)
        if (exported) out[channel] = &exported->report();
    return out;
}

}  // namespace kiv::cli
