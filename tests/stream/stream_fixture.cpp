/*
 * Turns frame fields into wire bytes for a peer to send, and keeps what a stream hands to its
 * callback. The callback copies each frame into the log under a mutex and wakes waiters, while the
 * test thread reads copies out under that same mutex. For this to work, the login's user_data has
 * to be the FrameLog.
 */
#include "stream/stream_fixture.h"

#include <algorithm>
#include <cstring>

namespace kiv::test {

namespace {

void put_u32(std::string& bytes, uint32_t value)
{
    // Shifting makes the order independent of the host: 0x01020304 is appended as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void put_double(std::string& bytes, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Low half first, so 1.0 (bits 0x3FF0000000000000) ends in F0 3F.
    put_u32(bytes, static_cast<uint32_t>(bits));
    put_u32(bytes, static_cast<uint32_t>(bits >> 32));
}

bool zero_from(const unsigned char* payload, size_t from)
{
    // Reads up to NET_KIV_MAX_PAYLOAD whatever the frame's length, so payload must point at a
    // full-size buffer.
    return std::all_of(payload + from, payload + NET_KIV_MAX_PAYLOAD, [](unsigned char b) { return b == 0; });
}

}  // namespace

std::string wire_header(uint32_t length, const FrameFields& fields, uint32_t magic)
{
    std::string bytes;
    put_u32(bytes, magic);
    put_u32(bytes, fields.value0);
    put_double(bytes, fields.value1);
    put_u32(bytes, fields.value2);
    put_u32(bytes, fields.value3);
    put_u32(bytes, fields.value4);
    put_u32(bytes, length);
    return bytes;
}

std::string counting_payload(uint32_t length, unsigned char first)
{
    std::string payload(length, '\0');
    // The count wraps at 256: with first = 1, byte 254 is 255 and byte 255 is 0.
    for (uint32_t i = 0; i < length; ++i) payload[i] = static_cast<char>(static_cast<unsigned char>(first + i));
    return payload;
}

std::string wire_frame(uint32_t length, unsigned char first, const FrameFields& fields)
{
    return wire_header(length, fields) + counting_payload(length, first);
}

std::string stream_request(int channel)
{
    return "GET /Stream?Channel=" + std::to_string(channel) + " HTTP/1.0\r\n\r\n";
}

void fill_loopback_handle(net_kiv_handle& handle, uint16_t command_port, void* user_data)
{
    std::strcpy(handle.ip, "127.0.0.1");
    handle.command_port = command_port;
    handle.timeout_ms = 3000;
    handle.user_data = user_data;
}

void KIV_CALL FrameLog::callback(int32_t channel, const net_kiv_frame_info* info, const unsigned char* payload,
                                 void* user_data)
{
    auto* log = static_cast<FrameLog*>(user_data);
    DeliveredFrame frame;
    frame.channel = channel;
    frame.info = *info;
    frame.payload.assign(reinterpret_cast<const char*>(payload), info->length);
    frame.zero_tail = zero_from(payload, info->length);
    frame.user_data = user_data;
    // Taken only now, so copying the payload and scanning the tail do not block readers.
    std::lock_guard<std::mutex> lock(log->mutex_);
    log->frames_.push_back(std::move(frame));
    log->changed_.notify_all();
}

bool FrameLog::wait_frames(size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also counts frames logged before the call, so an early delivery is not missed.
    return changed_.wait_for(lock, limit, [&] { return frames_.size() >= count; });
}

std::vector<DeliveredFrame> FrameLog::frames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

size_t FrameLog::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
}

}  // namespace kiv::test
