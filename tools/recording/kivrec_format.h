// The one-channel stream recording that `kiv stream --out FILE.kivrec`
// writes, as its reader and its writer share it. All numbers little-endian.
//
//   file header, 32 bytes:
//     0  8  magic "KIVREC01"
//     8  4  format version (1)
//    12  4  channel (int32)
//    16  8  recording start, nanoseconds since the Unix epoch (uint64)
//    24  8  reserved, zero
//   then per frame:
//     0  8  receive time, nanoseconds since the recording start (uint64)
//     8 32  the frame's wire header: magic 33 CC CC 33, value0 (u32),
//           value1 (double), value2, value3, value4, length (u32 each)
//    40  n  the payload, `length` bytes
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiv_recording.h"

namespace kiv::recording {

constexpr char kRecordingMagic[8] = {'K', 'I', 'V', 'R', 'E', 'C', '0', '1'};
constexpr uint32_t kRecordingVersion = 1;
constexpr size_t kRecordingHeaderSize = 32;
constexpr size_t kRecordingVersionAt = 8;
constexpr size_t kRecordingChannelAt = 12;
constexpr size_t kRecordingStartAt = 16;

// A frame record: its receive time, then the wire header, then the payload.
constexpr size_t kFrameReceiveTimeAt = 0;
constexpr size_t kFrameWireHeaderAt = 8;
constexpr size_t kFrameRecordHeadSize = kFrameWireHeaderAt + KIV_RECORDING_HEADER_SIZE;

}  // namespace kiv::recording
