// kiv.Frame: one frame, its header fields, its payload and the payload
// decoded as the channel's layout says; kiv.Pose and kiv.TrackingState.
#pragma once

#include <memory>

#include "common.h"

namespace kiv::python {

// The owned copy of a handler's frame, which Python may keep.
kiv::Frame frame_from_view(const kiv::FrameView& view, std::shared_ptr<const kiv::ChannelLayout> layout);

}  // namespace kiv::python
