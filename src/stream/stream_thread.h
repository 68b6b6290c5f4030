// The stream thread: connects to the device's command port, asks for the
// stream's channel, synchronises on the frame magic and hands every frame to
// the stream callback until the stream's `running` flag is cleared. Any
// failure on the connection leads to "Bye" and a new connection.
#pragma once

#include "stream/payload_buffer.h"
#include "stream/stream_record.h"

namespace kiv::stream {

// Fixed times and sizes of the stream thread.
constexpr int32_t kStreamSocketTimeoutMs = 3000;
constexpr uint32_t kReconnectPauseMs = 1000;
constexpr size_t kHeaderBufferSize = 1024;
// How long one receive waits before the thread looks at `running` again, so
// that disconnect never waits on a device that keeps a receive going.
constexpr int32_t kStopCheckMs = 50;
// Payloads up to this size are taken out of the read-ahead; larger ones are
// received straight into the payload buffer.
constexpr uint32_t kBufferedPayloadMax = 16 * 1024;

// The thread's work, with the payload buffer taken from `allocate`. Without a
// buffer nothing is connected and nothing delivered; the thread ends at once
// and disconnect joins it as usual.
void run_stream(net_kiv_stream& stream, PayloadAllocator allocate);

// pthread routine; `record` is the net_kiv_stream. The result is null.
void* stream_thread(void* record);

}  // namespace kiv::stream
