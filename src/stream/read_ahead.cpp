/*
 * Keeps received bytes as a window [begin_, end_) of one fixed buffer: fill() extends its end,
 * consume() advances its front, and read_into() drains it before receiving directly. When the
 * source gives 0, both return false; fill() keeps what had arrived.
 */
#include "stream/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kiv::stream {

ReadAhead::ReadAhead(ByteSource& source) : source_(source), bytes_(new (std::nothrow) unsigned char[kReadAheadSize]) {}

void ReadAhead::consume(size_t count)
{
    begin_ += count;
    // Once empty, the next receive may use the whole buffer again.
    if (begin_ == end_) clear();
}

bool ReadAhead::fill(size_t count, bool greedy)
{
    if (buffered() >= count) return true;
    // Moved only when `count` bytes would not fit from begin_ on: with begin_ at 65530, just 6 are
    // left.
    if (kReadAheadSize - begin_ < count) {
        std::memmove(bytes_.get(), bytes_.get() + begin_, buffered());
        end_ -= begin_;
        begin_ = 0;
    }
    while (buffered() < count) {
        const size_t missing = count - buffered();
        const size_t wanted = greedy ? kReadAheadSize - end_ : missing;
        const size_t received = source_.receive(bytes_.get() + end_, wanted, !greedy);
        if (received == 0) return false;
        end_ += received;
    }
    return true;
}

bool ReadAhead::read_into(unsigned char* destination, size_t count)
{
    const size_t head = std::min(count, buffered());
    std::memcpy(destination, front(), head);
    consume(head);
    // Entered only once the buffer is drained, which keeps the stream's order.
    for (size_t done = head; done < count;) {
        const size_t received = source_.receive(destination + done, count - done, true);
        if (received == 0) return false;
        done += received;
    }
    return true;
}

}  // namespace kiv::stream
