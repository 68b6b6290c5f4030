// The 32-byte frame header as the device sends it, which both recording
// formats keep in front of every payload (offsets in kiv_recording.h).
#pragma once

#include "kiv_recording.h"
#include "kiv_sdk.h"

namespace kiv::recording {

void encode_wire_header(const net_kiv_frame_info& info, unsigned char out[KIV_RECORDING_HEADER_SIZE]);
// False when the magic is not the frame magic; `info` is then left as it was.
bool decode_wire_header(const unsigned char in[KIV_RECORDING_HEADER_SIZE], net_kiv_frame_info& info);

}  // namespace kiv::recording
