// The stream's frame reading below the socket: the 32-byte header read by
// byte offsets against a model of its little-endian layout, and the payload
// buffer over a sequence of frames of any lengths and receives that fill
// any part of them: before each callback every byte past the frame's length
// reads as zero (checked over every byte any earlier receive wrote).
//
// Input: a 32-byte header, then records of (length, bytes received) pairs.
#include <cstdlib>
#include <cstring>
#include <map>

#include "fuzz_input.h"
#include "stream/frame_header.h"
#include "stream/payload_buffer.h"

using namespace kiv;

namespace {

uint64_t little_endian(const unsigned char* bytes, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

void check_header(const unsigned char* header)
{
    net_kiv_frame_info info;
    std::memset(&info, 0x5A, sizeof info);
    stream::frame_info_from_header(header, info);
    const uint64_t bits = little_endian(header + 8, 8);
    double value1;
    std::memcpy(&value1, &bits, sizeof value1);
    if (info.value0 != little_endian(header + 4, 4) || std::memcmp(&info.value1, &value1, 8) != 0 ||
        info.value2 != little_endian(header + 16, 4) || info.value3 != little_endian(header + 20, 4) ||
        info.value4 != little_endian(header + 24, 4) || info.length != little_endian(header + 28, 4) ||
        info.reserved != 0x5A5A5A5Au) {
        std::abort();
    }
    if (stream::header_length(header) != info.length) std::abort();
    const bool magic = header[0] == 0x33 && header[1] == 0xCC && header[2] == 0xCC && header[3] == 0x33;
    if (stream::header_has_magic(header) != magic) std::abort();
}

// The shared buffer: allocated and cleared once for the whole run.
stream::PayloadBuffer& payload()
{
    static stream::PayloadBuffer buffer;
    return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kiv::fuzz::FuzzInput input(data, size);
    unsigned char header[stream::kFrameHeaderSize] = {};
    const std::string header_bytes = input.bytes(sizeof header);
    std::memcpy(header, header_bytes.data(), header_bytes.size());
    check_header(header);

    // Every run starts from a buffer of zeros: it is left clean at the end.
    stream::PayloadBuffer& buffer = payload();
    if (!buffer.valid()) std::abort();
    std::map<size_t, size_t> written;  // start -> end of every stretch a receive wrote
    unsigned char fill = 1;
    for (int frame = 0; frame < 64 && !input.empty(); ++frame) {
        // Lengths near either end of the buffer: small frames and the largest.
        const uint16_t raw = input.value<uint16_t>();
        const size_t length = raw & 0x8000 ? NET_KIV_MAX_PAYLOAD - (raw & 0x7FFF) : raw;
        const size_t received = length ? input.value<uint16_t>() % (length + 1) : 0;
        unsigned char* to = buffer.prepare(length);
        for (const auto& [start, end] : written) {
            for (size_t i = start > length ? start : length; i < end; ++i) {
                if (to[i] != 0) std::abort();
            }
        }
        // A receive writes from the start; a cut one only part of the frame.
        std::memset(to, fill++, received);
        if (received) written[0] = received > written[0] ? received : written[0];
        if (length > received && received == 0 && length > 1) {
            // Also a stretch in the middle, as a failed receive may leave it.
            const size_t start = length - (length / 2 < 4096 ? length / 2 : 4096);
            std::memset(to + start, fill, length - start);
            written[start] = length > written[start] ? length : written[start];
        }
    }
    buffer.prepare(0);
    return 0;
}
