/*
 * Writes a fixed header and then one head-plus-payload record per frame through a buffered stdio
 * file. Stdio results pass through written(), which keeps the first errno in error_; from then on
 * write() refuses frames and close() returns false until open() resets the state. The receive
 * times given to write() also decide when buffered data is flushed.
 */
#include "record/recording.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kiv::cli {

namespace {

constexpr uint64_t kFlushIntervalNs = 100'000'000;

// Least significant byte first on any host: 0x01020304 becomes 04 03 02 01.
void put_u32(unsigned char* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

void put_u64(unsigned char* out, uint64_t value)
{
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

RecordingWriter::~RecordingWriter() { close(); }

// Keeps the errno of the first failure; a failed write without one (a short
// count alone) reads as EIO.
bool RecordingWriter::written(bool ok)
{
    if (!ok && error_ == 0) error_ = errno != 0 ? errno : EIO;
    return ok;
}

bool RecordingWriter::open(const std::string& path, int32_t channel)
{
    close();
    // Reset after close(), which may itself set error_ for the previous file.
    error_ = 0;
    flushed_ns_ = 0;
    errno = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (!written(file_ != nullptr)) return false;
    unsigned char header[kRecordingHeaderSize] = {};
    std::memcpy(header, kRecordingMagic, sizeof kRecordingMagic);
    put_u32(header + 8, kRecordingVersion);
    put_u32(header + 12, static_cast<uint32_t>(channel));
    auto now = std::chrono::system_clock::now().time_since_epoch();
    put_u64(header + 16, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    return written(std::fwrite(header, 1, sizeof header, file_) == sizeof header && std::fflush(file_) == 0);
}

bool RecordingWriter::write(uint64_t receive_ns, const net_kiv_frame_info& info, const unsigned char* payload)
{
    if (!file_ || error_ != 0) return false;
    unsigned char head[kFrameRecordHeadSize];
    put_u64(head, receive_ns);
    encode_wire_header(info, head + 8);
    // Cleared so that a short write cannot pick up an errno left by an earlier call.
    errno = 0;
    if (!written(std::fwrite(head, 1, sizeof head, file_) == sizeof head &&
                 (info.length == 0 || std::fwrite(payload, 1, info.length, file_) == info.length)))
        return false;
    // After a flush at 1,000,000,000 ns, a frame at 1,050,000,000 returns here and one at
    // 1,100,000,000 flushes; a time that runs backwards wraps to a huge difference and normally
    // flushes at once.
    if (receive_ns - flushed_ns_ < kFlushIntervalNs) return true;
    flushed_ns_ = receive_ns;
    return written(std::fflush(file_) == 0);
}

bool RecordingWriter::close()
{
    if (!file_) return error_ == 0;
    errno = 0;
    written(std::fclose(file_) == 0);
    file_ = nullptr;
    return error_ == 0;
}

}  // namespace kiv::cli
