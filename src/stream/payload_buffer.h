// The stream thread's payload buffer: NET_KIV_MAX_PAYLOAD (5242880) bytes, allocated once per
// thread. A frame's payload is received straight into it, and during the
// callback every byte from the frame's length to the end of the buffer reads
// as zero.
//
// Clearing the whole buffer before every frame would cost 5 MiB of writes
// per frame; instead the buffer is cleared once and afterwards only the bytes
// that earlier receives may have written beyond the next frame's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kiv_sdk.h"

namespace kiv::stream {

// Obtains the zero-filled buffer, or null when memory runs out.
using PayloadAllocator = std::unique_ptr<unsigned char[]> (*)();
std::unique_ptr<unsigned char[]> allocate_payload_buffer();

class PayloadBuffer {
public:
    explicit PayloadBuffer(PayloadAllocator allocate = allocate_payload_buffer);

    bool valid() const { return bytes_ != nullptr; }
    unsigned char* data() { return bytes_.get(); }

    // Makes bytes [length, end) zero and returns where `length` bytes are to
    // be received. Whatever the receive then writes (all of it or a part) is
    // assumed dirty until the next call. `length` must not exceed the size.
    unsigned char* prepare(size_t length);

private:
    std::unique_ptr<unsigned char[]> bytes_;
    size_t dirty_end_ = 0;  // no byte at or past this offset is non-zero
};

}  // namespace kiv::stream
