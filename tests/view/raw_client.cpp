/*
 * Drives one loopback TCP connection by hand and can flood it from a second thread. The
 * constructor connects, leaving fd_ at -1 on failure. Reads go through receive(), which appends to
 * received_ and works against a fixed deadline, so several short reads share one time limit.
 * EndlessSender writes through a client it only refers to, so that client must outlive the thread.
 * A separate helper reads a process's memory from /proc.
 */
#include "raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>

namespace kiv::test {

RawClient::RawClient(int port)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawClient::~RawClient()
{
    if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send(const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer return an error; without it SIGPIPE would
        // end the test process.
        const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

long RawClient::receive(std::chrono::steady_clock::time_point end)
{
    // Rounded down to whole milliseconds, so less than 1 ms left already counts as time run out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -2;
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return -2;
    char buffer[16384];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return -1;
    received_.append(buffer, static_cast<size_t>(n));
    return n;
}

int RawClient::read_status(std::chrono::milliseconds wait)
{
    const auto end = std::chrono::steady_clock::now() + wait;
    while (received_.find("\r\n\r\n") == std::string::npos)
        if (receive(end) <= 0) return 0;
    std::smatch match;
    if (!std::regex_search(received_, match, std::regex(R"(^HTTP/1\.1 (\d{3}) )"))) return 0;
    return std::stoi(match[1].str());
}

bool RawClient::wait_closed(std::chrono::milliseconds wait)
{
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const long n = receive(end);
        if (n == 0 || n == -1) return true;
        if (n == -2) return false;
    }
}

// sent_ is declared before thread_, so it is ready when the thread starts. The limit is tested
// between pieces: with limit 10, a prefix of 4 and pieces of 4, sending stops at 12.
EndlessSender::EndlessSender(RawClient& client, std::string prefix, std::string piece, uint64_t limit)
    : thread_([this, &client, prefix = std::move(prefix), piece = std::move(piece), limit] {
          if (!client.send(prefix)) return;
          sent_ += prefix.size();
          while (sent_ < limit && client.send(piece)) sent_ += piece.size();
      })
{}

uint64_t EndlessSender::join()
{
    if (thread_.joinable()) thread_.join();
    return sent_;
}

uint64_t resident_kib(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
    return 0;
}

}  // namespace kiv::test
