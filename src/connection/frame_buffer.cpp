/*
 * Turns the bytes gathered by the receive loop into whole message bodies for the host's callback,
 * keeping an unfinished frame for the next receive.
 */
#include "connection/frame_buffer.h"

#include <cstring>
#include <new>
#include <string>

namespace kiv::connection {

void ReceiveBuffer::clear()
{
    std::memset(bytes, 0, sizeof bytes);
    held = 0;
}

void ReceiveBuffer::drop_front(int32_t count)
{
    // Source and target may overlap, hence memmove; count must lie within 0..held.
    std::memmove(bytes, bytes + count, static_cast<size_t>(held - count));
    held -= count;
    bytes[held] = '\0';
}

namespace {

void deliver(net_kiv_handle& handle, const std::string& body)
{
    if (is_heartbeat_message(body)) handle.missed_heartbeats = 0;
    // Read again for each body, so a stop between two frames silences the rest.
    if (handle.message_cb && handle.running.load() == 1) {
        handle.message_cb(body.c_str(), static_cast<uint32_t>(body.size()), handle.user_data);
    }
}

}  // namespace

void deliver_frames(net_kiv_handle& handle, ReceiveBuffer& buffer)
{
    int32_t taken = 0;
    for (;;) {
        const char* rest = buffer.bytes + taken;
        const int32_t rest_held = buffer.held - taken;
        int32_t body_length = 0;
        std::string body;
        int32_t consumed = 0;
        transport::Status found = transport::Status::Ok;
        try {
            found = extract_frame(rest, rest_held, body_length, body, consumed);
        } catch (const std::bad_alloc&) {
            // Only a whole frame's body is allocated: the frame is dropped.
            int32_t body_offset = 0;
            // find_frame allocates nothing, so it can measure the frame even when memory is short.
            if (find_frame(rest, rest_held, body_offset, body_length, consumed) != transport::Status::Ok) break;
            taken += consumed;
            continue;
        }
        if (found != transport::Status::Ok) break;
        taken += consumed;
        deliver(handle, body);
    }
    // One move serves all frames: with 100 bytes held and frames of 31 and 50, the last 19 move.
    if (taken > 0) buffer.drop_front(taken);
}

}  // namespace kiv::connection
