#include "loopback_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "kiv_sdk.h"

namespace kiv::bench {

namespace {

constexpr size_t kFramesPerBlock = 4096;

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
    std::string frame(32 + payload_length, '\x42');
    put_u32(frame, 0, NET_KIV_FRAME_MAGIC);
    put_u32(frame, 28, payload_length);
    return frame;
}

bool read_request_head(int connection)
{
    std::string head;
    char buffer[1024];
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
    sockaddr_in address = loopback_address(0);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 128) != 0)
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
        if (::poll(&entry, 1, 50) <= 0) continue;
        int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) continue;
        serve(connection);
        ::close(connection);
    }
}

FrameServer::FrameServer(std::string frame)
{
    for (size_t i = 0; i < kFramesPerBlock; ++i) block_ += frame;
    start();
}

FrameServer::~FrameServer() { stop(); }

void FrameServer::serve(int connection)
{
    if (!read_request_head(connection)) return;
    while (!stopping() && send_all(connection, block_.data(), block_.size())) {
    }
}

HttpServer::HttpServer(std::string reply) : reply_(std::move(reply)) { start(); }

HttpServer::~HttpServer() { stop(); }

void HttpServer::serve(int connection)
{
    if (read_request_head(connection)) send_all(connection, reply_.data(), reply_.size());
}

}  // namespace kiv::bench
