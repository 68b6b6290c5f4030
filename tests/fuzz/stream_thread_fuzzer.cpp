// The stream thread itself, against a device that keeps one connection open
// for the whole run: every input is a sequence of well-formed frames of any
// lengths (the largest included), sent in pieces of any size. Each frame must
// reach the callback once, in order, with the header's fields, its payload,
// and zeros from its length to the end of the buffer. (Malformed frames end
// the connection, and every new connection waits a fixed second: those paths
// are the suites' business, not a fuzzer's.) The run's first connection also
// passes the device's reply head and lead bytes before the first magic.
//
// Input: records of (value0, value1, value2..4, length selector, fill byte),
// then one byte choosing the piece size of the delivery.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_input.h"
#include "kiv_handle.h"
#include "kiv_sdk.h"

namespace {

struct Frame {
    uint32_t value0, value2, value3, value4, length;
    double value1;
    unsigned char fill;
};

std::string wire_header(const Frame& frame)
{
    unsigned char bytes[32];
    const uint32_t magic = NET_KIV_FRAME_MAGIC;
    auto put32 = [&](int at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
    };
    put32(0, magic);
    put32(4, frame.value0);
    uint64_t bits;
    std::memcpy(&bits, &frame.value1, sizeof bits);
    for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    put32(16, frame.value2);
    put32(20, frame.value3);
    put32(24, frame.value4);
    put32(28, frame.length);
    return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

// What the callback is to see next, and what it saw.
std::mutex g_mutex;
std::condition_variable g_changed;
// A fixed table rather than a queue: a run must free what it allocates, or
// the fuzzer's leak check would stop every run to look.
constexpr size_t kMaxFrames = 16;
Frame g_expected[kMaxFrames];
size_t g_expected_count = 0;
size_t g_delivered = 0;  // of the frames in g_expected
// The previous frame's length: its callback found zeros past it, so only the
// stretch up to it can hold bytes a later frame must find cleared.
size_t g_previous_length = 0;
const unsigned char kZeros[NET_KIV_MAX_PAYLOAD] = {};

void KIV_CALL on_frame(int32_t channel, const net_kiv_frame_info* info, const unsigned char* payload, void*)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (channel != 0 || g_delivered >= g_expected_count) std::abort();
    const Frame frame = g_expected[g_delivered];
    if (info->value0 != frame.value0 || std::memcmp(&info->value1, &frame.value1, sizeof frame.value1) != 0 ||
        info->value2 != frame.value2 || info->value3 != frame.value3 || info->value4 != frame.value4 ||
        info->length != frame.length) {
        std::abort();
    }
    // Every payload byte is the fill byte: the first is, and each equals the next.
    if (frame.length > 0 && (payload[0] != frame.fill || std::memcmp(payload, payload + 1, frame.length - 1) != 0)) {
        std::abort();
    }
    // Zeros from the length on: up to the previous frame's length, and a few
    // bytes beyond in case the clearing stopped short.
    const size_t zeros_end =
        std::min<size_t>(NET_KIV_MAX_PAYLOAD, std::max<size_t>(g_previous_length, frame.length) + 8);
    if (std::memcmp(payload + frame.length, kZeros, zeros_end - frame.length) != 0) std::abort();
    g_previous_length = frame.length;
    ++g_delivered;
    g_changed.notify_all();
}

void send_all(int fd, const std::string& bytes, size_t piece)
{
    for (size_t at = 0; at < bytes.size();) {
        const size_t count = std::min(piece, bytes.size() - at);
        const ssize_t sent = ::send(fd, bytes.data() + at, count, MSG_NOSIGNAL);
        if (sent <= 0) std::abort();
        at += static_cast<size_t>(sent);
    }
}

// The device's side: one listener, one connection for the whole run.
class Device {
public:
    Device()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);

        std::strcpy(handle_.ip, "127.0.0.1");
        handle_.command_port = ntohs(address.sin_port);
        stream_ = net_kiv_stream_connect(&handle_, 0, on_frame);
        connection_ = ::accept(listener_, nullptr, nullptr);
        if (connection_ < 0) std::abort();
        // Small pieces go out at once rather than wait for acknowledgements.
        const int one = 1;
        ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string request;
        char byte;
        while (request.find("\r\n\r\n") == std::string::npos && ::recv(connection_, &byte, 1, 0) == 1) {
            request += byte;
        }
        if (request.compare(0, 24, "GET /Stream?Channel=0 HT") != 0) std::abort();
        // The reply head and lead bytes, which the thread skips up to the
        // first magic, and a first frame, which must not be empty.
        const Frame first{1, 2, 3, 4, 1, 0.5, 0x7F};
        send_frames("HTTP/1.0 200 OK\r\n\r\n\x33\xCC\x33\xCC\x33", {first}, 7);
    }

    void send_frames(const std::string& lead, const std::vector<Frame>& frames, size_t piece)
    {
        std::string bytes = lead;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            std::copy(frames.begin(), frames.end(), g_expected);
            g_expected_count = frames.size();
            g_delivered = 0;
        }
        // Large payloads go out while the thread receives them: the writes
        // are not collected into one text first.
        for (const Frame& frame : frames) {
            bytes += wire_header(frame);
            if (frame.length < 65536) {
                bytes.append(frame.length, static_cast<char>(frame.fill));
                continue;
            }
            send_all(connection_, bytes, piece);
            bytes.clear();
            send_all(connection_, std::string(frame.length, static_cast<char>(frame.fill)),
                     std::max<size_t>(piece, 65536));
        }
        send_all(connection_, bytes, piece);
        std::unique_lock<std::mutex> lock(g_mutex);
        if (!g_changed.wait_for(lock, std::chrono::seconds(10), [&] { return g_delivered == frames.size(); })) {
            std::abort();
        }
    }

private:
    int listener_ = -1;
    int connection_ = -1;
    net_kiv_handle handle_;
    net_kiv_stream* stream_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Started with the first input, ended with the process.
    static Device* device = new Device();
    kiv::fuzz::FuzzInput input(data, size);
    std::vector<Frame> frames;
    while (frames.size() < kMaxFrames && input.left() > 1) {
        Frame frame{};
        frame.value0 = input.value<uint32_t>();
        frame.value1 = input.value<double>();
        frame.value2 = input.value<uint32_t>();
        frame.value3 = input.value<uint32_t>();
        frame.value4 = input.value<uint32_t>();
        const uint16_t selector = input.value<uint16_t>();
        // Mostly small payloads, some of up to 16 KiB, now and then one near
        // the largest.
        if ((selector & 0xFF00) == 0xFF00) {
            frame.length = NET_KIV_MAX_PAYLOAD - (selector & 0x00FF);
        } else if ((selector & 0xC000) == 0xC000) {
            frame.length = selector & 0x3FFF;
        } else {
            frame.length = selector & 0x01FF;
        }
        frame.fill = static_cast<unsigned char>(input.byte() | 1);
        frames.push_back(frame);
    }
    // Pieces that split headers and payloads anywhere, and whole writes.
    static const size_t kPieces[] = {1, 3, 61, 1024, 65536};
    const size_t piece = kPieces[input.byte() % 5];
    device->send_frames("", frames, piece);
    return 0;
}
