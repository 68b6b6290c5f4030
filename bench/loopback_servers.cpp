#include "loopback_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netinet/tcp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "kiv_sdk.h"

namespace kiv::bench {

namespace {

// Frames go out in blocks of about this size, one send each.
constexpr size_t kBlockBytes = 1 << 20;

// Stores the value low byte first whatever the host's byte order: 28 becomes 1C 00 00 00. The
// caller ensures that offset + 4 lies within the string.
void put_u32(std::string& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

sockaddr_in loopback_address(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

std::string make_frame(uint32_t payload_length)
{
    // The header takes 32 bytes, with the magic at 0 and the length at 28; bytes not overwritten
    // below keep the filler 0x42.
    std::string frame(32 + payload_length, '\x42');
    put_u32(frame, 0, NET_KIV_FRAME_MAGIC);
    put_u32(frame, 28, payload_length);
    return frame;
}

bool read_request_head(int connection)
{
    std::string head;
    char buffer[1024];
    // The search covers all bytes gathered so far, so an empty line split between two reads is
    // still found.
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        head.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

bool send_all(int connection, const char* data, size_t size)
{
    while (size > 0) {
        // A send may take only part of the data, hence the advance by n. MSG_NOSIGNAL makes a
        // departed peer a false return instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(connection, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

LoopbackServer::LoopbackServer()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    sockaddr_in address = loopback_address(0);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 128) != 0)
        throw std::runtime_error("benchmark server cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

LoopbackServer::~LoopbackServer()
{
    stop();
    ::close(listener_);
}

void LoopbackServer::stop()
{
    stopping_.store(true);
    if (acceptor_.joinable()) acceptor_.join();
}

void LoopbackServer::start()
{
    acceptor_ = std::thread([this] { accept_loop(); });
}

void LoopbackServer::accept_loop()
{
    while (!stopping()) {
        pollfd entry{listener_, POLLIN, 0};
        // The 50 ms time-out bounds how long an idle loop takes to notice stop().
        if (::poll(&entry, 1, 50) <= 0) continue;
        int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) continue;
        connections_.fetch_add(1);
        serve(connection);
        ::close(connection);
    }
}

FrameServer::FrameServer(std::string frame)
{
    // A 60-byte frame gives 1048576 / 60 = 17476 copies; a frame larger than the block still gives
    // one.
    const size_t frames = std::max<size_t>(1, kBlockBytes / frame.size());
    for (size_t i = 0; i < frames; ++i) block_ += frame;
    start();
}

FrameServer::~FrameServer() { stop(); }

void FrameServer::serve(int connection)
{
    if (!read_request_head(connection)) return;
    while (!stopping() && send_all(connection, block_.data(), block_.size())) {}
}

int64_t steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The payload is at least 8 bytes long because serve() writes an 8-byte stamp at its start.
PacedFrameServer::PacedFrameServer(uint32_t payload_length, int period_us, int count)
    : frame_(make_frame(std::max<uint32_t>(payload_length, 8))), period_us_(period_us), count_(count)
{
    start();
}

PacedFrameServer::~PacedFrameServer() { stop(); }

void PacedFrameServer::serve(int connection)
{
    if (!read_request_head(connection)) return;
    int on = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < count_ && !stopping(); ++i) {
        // Each deadline follows from the previous one and not from the time of waking, so late
        // wakes do not add up.
        next += std::chrono::microseconds(period_us_);
        std::this_thread::sleep_until(next);
        const int64_t stamp = steady_ns();
        std::memcpy(&frame_[32], &stamp, sizeof stamp);
        if (!send_all(connection, frame_.data(), frame_.size())) return;
    }
    // Keeps the connection until the client goes, so that it sees no close.
    char byte;
    while (!stopping()) {
        pollfd entry{connection, POLLIN, 0};
        // Bytes from the client are read and dropped; a result of 0 or less means that it has
        // gone.
        if (::poll(&entry, 1, 50) > 0 && ::recv(connection, &byte, 1, 0) <= 0) return;
    }
}

HttpServer::HttpServer(std::string reply) : reply_(std::move(reply)) { start(); }

HttpServer::~HttpServer() { stop(); }

void HttpServer::serve(int connection)
{
    if (read_request_head(connection)) send_all(connection, reply_.data(), reply_.size());
}

}  // namespace kiv::bench
