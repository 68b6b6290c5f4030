#include "recording.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kiv::cli {

namespace {

constexpr uint64_t kFlushIntervalNs = 100'000'000;

void put_u32(unsigned char* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

void put_u64(unsigned char* out, uint64_t value)
{
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t get_u32(const unsigned char* in)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(in[i]) << (8 * i);
    return value;
}

uint64_t get_u64(const unsigned char* in)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return value;
}

uint64_t bits_of(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double double_of(uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

void encode_wire_header(const net_kiv_frame_info& info, unsigned char out[32])
{
    put_u32(out, NET_KIV_FRAME_MAGIC);
    put_u32(out + 4, info.value0);
    put_u64(out + 8, bits_of(info.value1));
    put_u32(out + 16, info.value2);
    put_u32(out + 20, info.value3);
    put_u32(out + 24, info.value4);
    put_u32(out + 28, info.length);
}

bool decode_wire_header(const unsigned char in[32], net_kiv_frame_info& info)
{
    if (get_u32(in) != NET_KIV_FRAME_MAGIC) return false;
    info.value0 = get_u32(in + 4);
    info.value1 = double_of(get_u64(in + 8));
    info.value2 = get_u32(in + 16);
    info.value3 = get_u32(in + 20);
    info.value4 = get_u32(in + 24);
    info.length = get_u32(in + 28);
    return true;
}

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
    errno = 0;
    if (!written(std::fwrite(head, 1, sizeof head, file_) == sizeof head &&
                 (info.length == 0 || std::fwrite(payload, 1, info.length, file_) == info.length)))
        return false;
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

RecordingReader::~RecordingReader()
{
    if (file_) std::fclose(file_);
}

bool RecordingReader::open(const std::string& path, std::string& error)
{
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) {
        error = "cannot open " + path;
        return false;
    }
    unsigned char header[kRecordingHeaderSize];
    if (std::fread(header, 1, sizeof header, file_) != sizeof header ||
        std::memcmp(header, kRecordingMagic, sizeof kRecordingMagic) != 0 || get_u32(header + 8) != kRecordingVersion) {
        error = path + " is not a stream recording";
        return false;
    }
    channel_ = static_cast<int32_t>(get_u32(header + 12));
    start_ns_ = get_u64(header + 16);
    return true;
}

bool RecordingReader::next(RecordedFrame& frame, std::string& error)
{
    unsigned char head[kFrameRecordHeadSize];
    size_t got = std::fread(head, 1, sizeof head, file_);
    if (got == 0) return false;
    if (got != sizeof head || !decode_wire_header(head + 8, frame.info)) {
        error = "damaged frame record";
        return false;
    }
    if (frame.info.length > NET_KIV_MAX_PAYLOAD) {
        error = "frame length beyond the largest payload";
        return false;
    }
    frame.receive_ns = get_u64(head);
    frame.payload.resize(frame.info.length);
    if (frame.info.length && std::fread(frame.payload.data(), 1, frame.info.length, file_) != frame.info.length) {
        error = "recording ends inside a frame";
        return false;
    }
    return true;
}

}  // namespace kiv::cli
