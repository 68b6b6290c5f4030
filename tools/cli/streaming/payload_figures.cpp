/*
 * Tests each frame with fits_layout() first, so decode_pose() is tried only on pose frames that
 * passed; a failed decode keeps the previous position and is not counted.
 */
#include "streaming/payload_figures.h"

namespace kiv::cli {

void PayloadFigures::add(const kiv::ChannelLayout& layout, const kiv::FrameHeader& header, const std::uint8_t* payload,
                         std::size_t size)
{
    if (!kiv::fits_layout(layout, header, size)) {
        ++undecodable_;
        return;
    }
    if (layout.kind != kiv::ChannelKind::Pose) return;
    if (const kiv::Result<kiv::Pose> pose = kiv::decode_pose(layout, header, payload, size))
        last_position_ = pose->position;
}

}  // namespace kiv::cli
