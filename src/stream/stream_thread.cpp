#include "stream/stream_thread.h"

#include <cstring>
#include <string>

#include "device/request_builders.h"
#include "kiv_handle.h"
#include "platform/socket_layer.h"
#include "stream/frame_header.h"
#include "transport/common_socket.h"

namespace kiv::stream {

using device::build_stream_request;
using transport::CCommonSocket;

namespace {

constexpr char kBye[] = "Bye";

// Smallest and largest payloads accepted for the first frame after a
// connection, and the largest for the frames that follow (0 is fine there).
constexpr uint32_t kFirstFrameMinLength = 1;
constexpr uint32_t kFirstFrameMaxLength = NET_KIV_MAX_PAYLOAD - 1;
constexpr uint32_t kFollowingFrameMaxLength = NET_KIV_MAX_PAYLOAD;

class StreamReader {
public:
    StreamReader(net_kiv_stream& stream, PayloadBuffer& payload)
        : stream_(stream), payload_(payload), socket_(kStreamSocketTimeoutMs),
          user_data_(stream.handle->user_data)
    {
        std::memset(header_, 0, sizeof header_);
    }

    void run()
    {
        while (running()) {
            if (connected_) socket_.Send(kBye, sizeof kBye - 1);
            connected_ = false;
            if (!connect()) return;
            connected_ = true;
            send_request();
            if (!synchronise() || !read_first_frame()) continue;
            read_following_frames();
        }
        // Stopping: the socket's destructor closes the connection, no "Bye".
    }

private:
    bool running() const { return stream_.running.load() != 0; }

    // One attempt after every pause until one succeeds; false once the
    // stream is stopped. The handle's address is read afresh each time.
    bool connect()
    {
        for (;;) {
            if (!running()) return false;
            Sleep(kReconnectPauseMs);
            const net_kiv_handle* handle = stream_.handle;
            if (socket_.Connect(handle->ip, static_cast<uint16_t>(handle->command_port))) return true;
        }
    }

    // A failed send shows up as a failed receive right after.
    void send_request()
    {
        std::string request;
        if (build_stream_request(request, stream_.channel) > 0)
            socket_.Send(request.data(), static_cast<int32_t>(request.size()));
    }

    bool receive_into(unsigned char* destination, size_t count)
    {
        return socket_.ReceiveAll(reinterpret_cast<char*>(destination), static_cast<int32_t>(count));
    }

    // Skips everything before the first magic (the reply head included) one
    // byte at a time, then reads the rest of that header.
    bool synchronise()
    {
        std::memset(header_, 0, sizeof header_);
        if (!receive_into(header_, kMagicSize)) return false;
        while (running()) {
            if (header_has_magic(header_)) break;
            std::memmove(header_, header_ + 1, kMagicSize - 1);
            if (!receive_into(header_ + kMagicSize - 1, 1)) break;
        }
        if (!header_has_magic(header_)) return false;
        return receive_into(header_ + kMagicSize, kFrameHeaderSize - kMagicSize);
    }

    bool read_first_frame()
    {
        const uint32_t length = header_length(header_);
        if (length < kFirstFrameMinLength || length > kFirstFrameMaxLength) return false;
        return deliver_payload(length);
    }

    // Returns on any failure, and when the stream is stopped.
    void read_following_frames()
    {
        while (running()) {
            if (!receive_into(header_, kFrameHeaderSize)) return;
            if (!header_has_magic(header_)) return;
            const uint32_t length = header_length(header_);
            if (length > kFollowingFrameMaxLength) return;
            if (!deliver_payload(length)) return;
        }
    }

    bool deliver_payload(uint32_t length)
    {
        unsigned char* payload = payload_.prepare(length);
        if (!receive_into(payload, length)) return false;
        // Zeroed so that the reserved bytes never carry stack contents to the host.
        net_kiv_frame_info info{};
        frame_info_from_header(header_, info);
        stream_.callback(stream_.channel, &info, payload, user_data_);
        return true;
    }

    net_kiv_stream& stream_;
    PayloadBuffer& payload_;
    CCommonSocket socket_;
    void* const user_data_;
    bool connected_ = false;
    unsigned char header_[kHeaderBufferSize];
};

}  // namespace

void run_stream(net_kiv_stream& stream, PayloadAllocator allocate)
{
    PayloadBuffer payload(allocate);
    if (!payload.valid()) return;
    StreamReader(stream, payload).run();
}

void* stream_thread(void* record)
{
    try {
        run_stream(*static_cast<net_kiv_stream*>(record), allocate_payload_buffer);
    } catch (...) {
        // Only running out of memory for a request text can get here: the
        // stream then ends quietly, and disconnect still joins this thread.
    }
    return nullptr;
}

}  // namespace kiv::stream
