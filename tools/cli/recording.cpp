/*
 * Writes a fixed header and then, for each frame, a record head followed by the payload, through
 * one buffered FILE. A writer may be reopened, since open() first closes what it held. Success is
 * certain only once close() has returned true.
 */
#include "recording.h"

#include <chrono>
#include <cstring>

namespace kiv::cli {

namespace {

void put_u32(unsigned char* out, uint32_t value)
{
    // Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

void put_u64(unsigned char* out, uint64_t value)
{
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

RecordingWriter::~RecordingWriter() { close(); }

bool RecordingWriter::open(const std::string& path, int32_t channel)
{
    close();
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return false;
    unsigned char header[kRecordingHeaderSize] = {};
    std::memcpy(header, kRecordingMagic, sizeof kRecordingMagic);
    put_u32(header + 8, kRecordingVersion);
    put_u32(header + 12, static_cast<uint32_t>(channel));
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // Records carry only times relative to the start; a reader adds this wall-clock start to get
    // epoch times.
    put_u64(header + 16, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    return std::fwrite(header, 1, sizeof header, file_) == sizeof header;
}

bool RecordingWriter::write(uint64_t receive_ns, const net_kiv_frame_info& info, const unsigned char* payload)
{
    if (!file_) return false;
    unsigned char head[kFrameRecordHeadSize];
    put_u64(head, receive_ns);
    encode_wire_header(info, head + 8);
    if (std::fwrite(head, 1, sizeof head, file_) != sizeof head) return false;
    // An empty frame ends with its head, and its payload pointer is not used.
    return info.length == 0 || std::fwrite(payload, 1, info.length, file_) == info.length;
}

bool RecordingWriter::close()
{
    if (!file_) return true;
    bool ok = std::fclose(file_) == 0;
    // The pointer is invalid after fclose() even when that fails, so it is dropped either way.
    file_ = nullptr;
    return ok;
}

}  // namespace kiv::cli
