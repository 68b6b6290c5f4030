#include "stream/payload_buffer.h"

#include <cstring>
#include <new>

namespace kiv::stream {

std::unique_ptr<unsigned char[]> allocate_payload_buffer()
{
    // Value-initialised: the one full clear of the buffer's life.
    return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[NET_KIV_MAX_PAYLOAD]());
}

PayloadBuffer::PayloadBuffer(PayloadAllocator allocate) : bytes_(allocate()) {}

unsigned char* PayloadBuffer::prepare(size_t length)
{
    // Bytes below `length` are about to be overwritten by the receive, so
    // only the stretch between the new length and the old dirty end needs
    // clearing.
    if (dirty_end_ > length) std::memset(bytes_.get() + length, 0, dirty_end_ - length);
    dirty_end_ = length;
    return bytes_.get();
}

}  // namespace kiv::stream
