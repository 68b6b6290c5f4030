// The notification thread's receive buffer and the step that takes every
// whole frame out of it after a receive.
#pragma once

#include <cstdint>

#include "connection/notification_frame.h"
#include "kiv_handle.h"

namespace kiv::connection {

// Room for the largest frame the format allows, and the NUL behind it.
constexpr int32_t kBufferBytes = kFrameHeaderBytes + kFrameMaxBody + 1;

struct ReceiveBuffer {
    // At most kBufferBytes - 1 bytes held, always followed by a NUL.
    char bytes[kBufferBytes] = {};
    int32_t held = 0;

    void clear();
    int32_t room() const { return kBufferBytes - held - 1; }
    void drop_front(int32_t count);
};

// Takes every whole frame out of the buffer and hands each body, in order, to
// the handle's message callback (a heartbeat answer also clears
// missed_heartbeats), then moves the partial rest to the front. A frame whose
// text cannot be allocated is dropped; the frames behind it and the channel
// go on.
void deliver_frames(net_kiv_handle& handle, ReceiveBuffer& buffer);

}  // namespace kiv::connection
