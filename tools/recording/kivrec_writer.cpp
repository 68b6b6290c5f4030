/*
 * Writes a .kivrec file through a buffered C stream: open() writes the header, write() appends one
 * record, close() ends the file. The three share `error_`, which keeps the first failure until the
 * next open().
 */
#include "kivrec_writer.h"

#include <cerrno>
#include <cstring>

#include "kivrec_format.h"
#include "little_endian.h"
#include "wire_header.h"

namespace kiv::recording {

namespace {

constexpr uint64_t kFlushIntervalNs = 100'000'000;

}  // namespace

KivrecWriter::~KivrecWriter() { close(); }

// Keeps the errno of the first failure; a failed write without one (a short
// count alone) reads as EIO.
bool KivrecWriter::written(bool ok)
{
    // Relies on the caller setting errno to 0 before the file call; an older value would otherwise
    // be kept as the cause.
    if (!ok && error_ == 0) error_ = errno != 0 ? errno : EIO;
    return ok;
}

bool KivrecWriter::open(const std::string& path, const Description& description)
{
    // Closing comes before the reset, so an earlier file's error does not carry over.
    close();
    error_ = 0;
    flushed_ns_ = 0;
    if (description.channels.size() != 1) {
        error_ = EINVAL;
        return false;
    }
    errno = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (!written(file_ != nullptr)) return false;
    unsigned char header[kRecordingHeaderSize] = {};
    std::memcpy(header, kRecordingMagic, sizeof kRecordingMagic);
    put_le(header + kRecordingVersionAt, kRecordingVersion, 4);
    put_le(header + kRecordingChannelAt, static_cast<uint32_t>(description.channels.front()), 4);
    put_le(header + kRecordingStartAt, description.start_ns, 8);
    // Flushed at once, so a header that cannot be stored fails open() itself.
    return written(std::fwrite(header, 1, sizeof header, file_) == sizeof header && std::fflush(file_) == 0);
}

bool KivrecWriter::write(int32_t, uint64_t, uint64_t since_start_ns, const net_kiv_frame_info& info,
                         const unsigned char* payload)
{
    if (!file_ || error_ != 0) return false;
    unsigned char head[kFrameRecordHeadSize];
    put_le(head + kFrameReceiveTimeAt, since_start_ns, 8);
    encode_wire_header(info, head + kFrameWireHeaderAt);
    errno = 0;
    if (!written(std::fwrite(head, 1, sizeof head, file_) == sizeof head &&
                 (info.length == 0 || std::fwrite(payload, 1, info.length, file_) == info.length)))
        return false;
    // With the last flush at 0, a frame at 99 ms stays buffered and one at 100 ms flushes.
    if (since_start_ns - flushed_ns_ < kFlushIntervalNs) return true;
    flushed_ns_ = since_start_ns;
    return written(std::fflush(file_) == 0);
}

bool KivrecWriter::close()
{
    if (!file_) return error_ == 0;
    errno = 0;
    // Closing writes out what is still buffered, so a failure may first show here.
    written(std::fclose(file_) == 0);
    file_ = nullptr;
    return error_ == 0;
}

}  // namespace kiv::recording
