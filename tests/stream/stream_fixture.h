// What the stream tests share: frames in their wire form, a login record
// pointing at a loopback peer, and a log of the frames a stream delivered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kiv_handle.h"
#include "kiv_sdk.h"

namespace kiv::test {

// The fields of a wire header besides the magic and the length.
struct FrameFields {
    uint32_t value0 = 0;
    double value1 = 0.0;
    uint32_t value2 = 0;
    uint32_t value3 = 0;
    uint32_t value4 = 0;
};

// A 32-byte header in its little-endian wire form.
std::string wire_header(uint32_t length, const FrameFields& fields = {}, uint32_t magic = NET_KIV_FRAME_MAGIC);
// A header followed by `length` payload bytes that count up from `first`.
std::string wire_frame(uint32_t length, unsigned char first = 1, const FrameFields& fields = {});
// The payload wire_frame() sends.
std::string counting_payload(uint32_t length, unsigned char first);

// The one request a stream sends for `channel`.
std::string stream_request(int channel);

// A login record for a device on 127.0.0.1, the way login fills it.
void fill_loopback_handle(net_kiv_handle& handle, uint16_t command_port, void* user_data);

struct DeliveredFrame {
    int32_t channel = 0;
    net_kiv_frame_info info{};
    std::string payload;     // the first info.length bytes
    bool zero_tail = false;  // every byte from length to the buffer's end is 0
    void* user_data = nullptr;
};

// Collects what the stream callback was handed; user_data of the login must
// be the log itself.
class FrameLog {
public:
    static void KIV_CALL callback(int32_t channel, const net_kiv_frame_info* info, const unsigned char* payload,
                                  void* user_data);

    bool wait_frames(size_t count, std::chrono::milliseconds limit) const;
    std::vector<DeliveredFrame> frames() const;
    size_t size() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<DeliveredFrame> frames_;
};

// Disconnects the stream when the test is done with it, also on failure.
class OpenStream {
public:
    OpenStream(net_kiv_handle* handle, int channel, net_kiv_stream_cb callback)
        : stream_(net_kiv_stream_connect(handle, channel, callback))
    {}
    ~OpenStream() { close(); }
    OpenStream(const OpenStream&) = delete;
    OpenStream& operator=(const OpenStream&) = delete;

    net_kiv_stream* get() const { return stream_; }
    int close()
    {
        int result = net_kiv_stream_disconnect(stream_);
        stream_ = nullptr;
        return result;
    }

private:
    net_kiv_stream* stream_;
};

}  // namespace kiv::test
