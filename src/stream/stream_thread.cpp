#include "stream/stream_thread.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "device/request_builders.h"
#include "kiv_handle.h"
#include "platform/socket_layer.h"
#include "platform/waiting_receive.h"
#include "stream/frame_header.h"
#include "stream/read_ahead.h"
#include "transport/common_socket.h"

namespace kiv::stream {

using device::build_stream_request;
using transport::CCommonSocket;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kBye[] = "Bye";

// Smallest and largest payloads accepted for the first frame after a
// connection, and the largest for the frames that follow (0 is fine there).
constexpr uint32_t kFirstFrameMinLength = 1;
constexpr uint32_t kFirstFrameMaxLength = NET_KIV_MAX_PAYLOAD - 1;
constexpr uint32_t kFollowingFrameMaxLength = NET_KIV_MAX_PAYLOAD;

class StreamReader : private ByteSource {
public:
    StreamReader(net_kiv_stream& stream, PayloadBuffer& payload)
        : stream_(stream),
          payload_(payload),
          socket_(kStreamSocketTimeoutMs),
          read_ahead_(*this),
          user_data_(stream.handle->user_data)
    {
        std::memset(header_, 0, sizeof header_);
    }

    bool valid() const { return read_ahead_.valid(); }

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

    // The reconnect pause; disconnect ends it early. False once stopped.
    bool pause()
    {
        std::unique_lock<std::mutex> lock(stream_.pause_lock);
        return !stream_.pause_end.wait_for(lock, std::chrono::milliseconds(kReconnectPauseMs),
                                           [this] { return !running(); });
    }

    // One attempt after every pause until one succeeds; false once the
    // stream is stopped. The handle's address is read afresh each time.
    bool connect()
    {
        for (;;) {
            if (!running() || !pause()) return false;
            const net_kiv_handle* handle = stream_.handle;
            if (socket_.Connect(handle->ip, static_cast<uint16_t>(handle->command_port))) break;
        }
        // Receives wait in short steps (see receive()); sends keep their
        // readiness wait of the whole time-out.
        platform::set_timeout_option(socket_.m_socket, SO_RCVTIMEO, kStopCheckMs);
        read_ahead_.clear();
        greedy_ = true;
        return true;
    }

    // A failed send shows up as a failed receive right after.
    void send_request()
    {
        std::string request;
        if (build_stream_request(request, stream_.channel) == transport::Status::Ok)
            socket_.Send(request.data(), static_cast<int32_t>(request.size()));
    }

    // ByteSource: one receive, in steps of kStopCheckMs between which the
    // thread looks at `running`. Fails once 3000 ms pass without a byte.
    size_t receive(unsigned char* into, size_t capacity, bool whole) override
    {
        const auto silence_ends = Clock::now() + std::chrono::milliseconds(kStreamSocketTimeoutMs);
        for (;;) {
            if (!running()) return 0;
            int received = platform::receive_waiting(socket_.m_socket, reinterpret_cast<char*>(into),
                                                     static_cast<int>(capacity), kStopCheckMs, whole);
            if (received > 0) return static_cast<size_t>(received);
            if (received == 0) return 0;
            const int error = WSAGetLastError();
            if (error != WSAETIMEDOUT && error != WSAEINTR) return 0;
            if (Clock::now() >= silence_ends) return 0;
        }
    }

    // Skips everything before the first magic (the reply head included),
    // searching what is buffered instead of receiving byte by byte, then
    // takes the rest of that header.
    bool synchronise()
    {
        std::memset(header_, 0, sizeof header_);
        bool found = false;
        while (running()) {
            if (read_ahead_.buffered() >= kMagicSize) {
                read_ahead_.consume(bytes_before_magic(read_ahead_.front(), read_ahead_.buffered()));
                if (read_ahead_.buffered() >= kMagicSize) {
                    found = true;
                    break;
                }
            }
            if (!read_ahead_.fill(read_ahead_.buffered() + 1)) return false;
        }
        return found && read_header();
    }

    bool read_header()
    {
        if (!read_ahead_.fill(kFrameHeaderSize, greedy_)) return false;
        std::memcpy(header_, read_ahead_.front(), kFrameHeaderSize);
        read_ahead_.consume(kFrameHeaderSize);
        return true;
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
            if (!read_header()) return;
            if (!header_has_magic(header_)) return;
            const uint32_t length = header_length(header_);
            if (length > kFollowingFrameMaxLength) return;
            if (!deliver_payload(length)) return;
        }
    }

    bool receive_payload(unsigned char* payload, uint32_t length)
    {
        // After a large payload the next header is received on its own, on
        // the guess that the next payload is large too and should go
        // straight to the payload buffer.
        greedy_ = length <= kBufferedPayloadMax;
        if (!greedy_) return read_ahead_.read_into(payload, length);
        if (!read_ahead_.fill(length)) return false;
        std::memcpy(payload, read_ahead_.front(), length);
        read_ahead_.consume(length);
        return true;
    }

    bool deliver_payload(uint32_t length)
    {
        unsigned char* payload = payload_.prepare(length);
        if (!receive_payload(payload, length)) return false;
        // Zeroed so that the reserved bytes never carry stack contents to the host.
        net_kiv_frame_info info{};
        frame_info_from_header(header_, info);
        stream_.callback(stream_.channel, &info, payload, user_data_);
        return true;
    }

    net_kiv_stream& stream_;
    PayloadBuffer& payload_;
    CCommonSocket socket_;
    ReadAhead read_ahead_;
    void* const user_data_;
    bool connected_ = false;
    bool greedy_ = true;  // whether a header's receive may bring more than the header
    unsigned char header_[kHeaderBufferSize];
};

}  // namespace

void run_stream(net_kiv_stream& stream, PayloadAllocator allocate)
{
    PayloadBuffer payload(allocate);
    if (!payload.valid()) return;
    StreamReader reader(stream, payload);
    if (reader.valid()) reader.run();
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
