/*
 * Forks a child process that plays two small network devices on loopback, and gives the parent the
 * ports to reach them. The child reports its two command ports through one pipe and lives until
 * the parent's end of the other pipe closes. A client asks a command port over HTTP for the
 * notification port, then connects there for length-prefixed JSON frames. One single-threaded poll
 * loop serves all of this, so a step that blocks delays every connection.
 */
#include "notify_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kiv::bench {

int64_t monotonic_ns()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

namespace {

// The four digits are the decimal length of the JSON body, 23 bytes, which makes 31 bytes with the
// eight of the header. It must be changed together with the body.
constexpr char kHeartbeatFrame[] = "QTWX0023{\"Command\":\"Heartbeat\"}";

int listen_loopback(uint16_t& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays zero, so bind takes a free one from the kernel, and getsockname reads it back
    // below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 512) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

void send_all(int fd, const std::string& bytes)
{
    size_t sent = 0;
    // send may take only part of the bytes. On an error the rest is dropped without a report, and
    // MSG_NOSIGNAL keeps a closed peer from killing the child with SIGPIPE.
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

std::string frame(const std::string& body)
{
    char header[16];
    std::snprintf(header, sizeof header, "QTWX%04zu", body.size());
    return header + body;
}

std::string http_ok(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// One command exchange: the request head, the answer, the close. Anything
// but the two login paths (a stream request) is closed unanswered.
void answer_command(int fd, uint16_t notification_port)
{
    // Bounds each recv to one second, because a client that connects and stays silent would
    // otherwise hold up the whole poll loop.
    timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string head;
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
    }
    if (head.rfind("GET /System/network ", 0) == 0) {
        send_all(fd, http_ok("{\"ipaddr\":\"127.0.0.1\",\"submask\":\"255.0.0.0\",\"gateway\":\"127.0.0.1\","
                             "\"macaddr\":\"02:00:00:00:00:01\",\"heartbeatPort\":" +
                             std::to_string(notification_port) + ",\"commandPort\":80,\"udpPort\":9000}"));
    } else if (head.rfind("GET /System/hardware_status ", 0) == 0) {
        send_all(fd, http_ok("{\"device\":\"bench\"}"));
    }
    ::close(fd);
}

struct Channel {
    int fd;
    bool talking;
    // Bytes received but not yet answered, since a heartbeat may arrive split over several reads.
    std::string held;
    int64_t sequence = 0;
};

// Answers every whole heartbeat frame held; drops what it has read.
void answer_heartbeats(Channel& channel)
{
    // Leaves out the string's terminating zero, which is not sent: 32 - 1 = 31.
    const size_t frame_bytes = sizeof kHeartbeatFrame - 1;
    size_t at;
    // Takes each marker as the start of a 31-byte heartbeat without looking at its body. With 40
    // bytes held and the marker at 0, one answer goes out and 9 bytes wait for the next read.
    while ((at = channel.held.find("QTWX")) != std::string::npos && channel.held.size() - at >= frame_bytes) {
        channel.held.erase(0, at + frame_bytes);
        send_all(channel.fd, kHeartbeatFrame);
    }
}

[[noreturn]] void run_device(int control, int report)
{
    NotifyDevicePorts ports;
    uint16_t quiet_notify = 0, talking_notify = 0;
    // The order matters: the loop finds listener i at entries[i + 1], with command ports at 0 and
    // 2 and notification ports at 1 and 3.
    int listeners[4] = {listen_loopback(ports.quiet_command), listen_loopback(quiet_notify),
                        listen_loopback(ports.talking_command), listen_loopback(talking_notify)};
    for (int fd : listeners) {
        if (fd < 0) ::_exit(1);
    }
    const uint16_t command_ports[2] = {ports.quiet_command, ports.talking_command};
    // Written only once all four sockets listen, so the parent can connect as soon as it has the
    // ports.
    if (::write(report, command_ports, sizeof command_ports) != static_cast<ssize_t>(sizeof command_ports)) ::_exit(1);
    ::close(report);

    std::vector<Channel> channels;
    int64_t next_tick = monotonic_ns();
    for (;;) {
        std::vector<pollfd> entries;
        entries.push_back({control, POLLIN, 0});
        for (int fd : listeners) entries.push_back({fd, POLLIN, 0});
        for (const Channel& channel : channels) entries.push_back({channel.fd, POLLIN, 0});
        int64_t wait_ns = next_tick - monotonic_ns();
        // Rounds up, so 1.2 ms waits 2 ms; rounding down would spin through zero timeouts just
        // before a tick.
        int timeout_ms = wait_ns > 0 ? static_cast<int>((wait_ns + 999999) / 1000000) : 0;
        ::poll(entries.data(), entries.size(), timeout_ms);

        // Nothing is written to this pipe; the event is the hang-up when the parent closes its end
        // or exits.
        if (entries[0].revents) ::_exit(0);
        if (entries[1].revents) {
            int fd = ::accept(listeners[0], nullptr, nullptr);
            if (fd >= 0) answer_command(fd, quiet_notify);
        }
        if (entries[3].revents) {
            int fd = ::accept(listeners[2], nullptr, nullptr);
            if (fd >= 0) answer_command(fd, talking_notify);
        }
        for (int i : {1, 3}) {
            if (!entries[static_cast<size_t>(i + 1)].revents) continue;
            int fd = ::accept(listeners[i], nullptr, nullptr);
            if (fd < 0) continue;
            // Each message goes out when it is sent, as a device's events do.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            channels.push_back(Channel{fd, i == 3, {}});
        }
        for (size_t c = 0; c < channels.size(); ++c) {
            // Entry 0 is the control pipe and 1 to 4 are the listeners. Channels accepted in this
            // pass have no entry yet and wait for the next poll.
            const size_t entry = 5 + c;
            if (entry >= entries.size() || !entries[entry].revents) continue;
            char buffer[2048];
            ssize_t n = ::recv(channels[c].fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(channels[c].fd);
                // Only marked here, since erasing would shift later channels away from their poll
                // entries; the sweep below removes it before any tick is sent.
                channels[c].fd = -1;
                continue;
            }
            channels[c].held.append(buffer, static_cast<size_t>(n));
            answer_heartbeats(channels[c]);
        }
        std::vector<Channel> open;
        for (Channel& channel : channels) {
            if (channel.fd >= 0) open.push_back(std::move(channel));
        }
        channels.swap(open);

        const int64_t now = monotonic_ns();
        if (now >= next_tick) {
            // With a tick due at 100 ms, running at 103 sets the next to 120, while running at 130
            // is over a period late and sets it to 150.
            const int64_t period = static_cast<int64_t>(kTalkingPeriodMs) * 1000000;
            // Keeps the rhythm, without making up for time spent elsewhere.
            next_tick = now - next_tick > period ? now + period : next_tick + period;
            for (Channel& channel : channels) {
                if (!channel.talking) continue;
                send_all(channel.fd, frame("{\"Event\":\"Tick\",\"Seq\":" + std::to_string(++channel.sequence) + "," +
                                           kSentNsMember + std::to_string(monotonic_ns()) + "}"));
            }
        }
    }
}

}  // namespace

NotifyDevice::NotifyDevice()
{
    int control[2], report[2];
    if (::pipe(control) != 0) return;
    if (::pipe(report) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
        ::close(control[1]);
        ::close(report[0]);
        run_device(control[0], report[1]);
    }
    ::close(control[0]);
    ::close(report[1]);
    control_ = control[1];
    uint16_t ports[2] = {};
    // Blocks until the child reports. If the child exits first, its end of the pipe closes and the
    // short read leaves ok_ false.
    ok_ = child_ > 0 && ::read(report[0], ports, sizeof ports) == static_cast<ssize_t>(sizeof ports);
    ports_.quiet_command = ports[0];
    ports_.talking_command = ports[1];
    ::close(report[0]);
}

NotifyDevice::~NotifyDevice()
{
    // Must come before waitpid, which would otherwise wait forever for a child that is still
    // serving.
    if (control_ >= 0) ::close(control_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
}

}  // namespace kiv::bench
