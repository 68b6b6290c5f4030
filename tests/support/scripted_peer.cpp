#include "scripted_peer.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <random>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kiv::test {

namespace {

// The few socket calls that differ between Winsock and POSIX. Descriptors are
// kept as int: a Winsock SOCKET of a 32-bit process fits, INVALID_SOCKET
// becomes -1.
#if defined(_WIN32)
constexpr int kCloseOnExec = 0;
constexpr int kNoSignal = 0;
constexpr int kShutWrite = SD_SEND;

// Winsock needs starting before the first socket of the test program.
struct WinsockStartup {
    WinsockStartup()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockStartup() { WSACleanup(); }
} winsock_startup;

int close_socket(int fd) { return ::closesocket(static_cast<SOCKET>(fd)); }
pollfd poll_entry(int fd) { return pollfd{static_cast<SOCKET>(fd), POLLIN, 0}; }
int poll_sockets(pollfd* entries, unsigned count, int timeout_ms) { return ::WSAPoll(entries, count, timeout_ms); }
int accept_socket(int listener) { return static_cast<int>(::accept(static_cast<SOCKET>(listener), nullptr, nullptr)); }

// Winsock cannot poll a pipe: a connected loopback pair is the wake-up channel.
bool make_wake_pair(int fds[2])
{
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port asks the system for a free one. getsockname then writes the chosen port back
    // into this same address, which connect uses below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    bool ok =
        listener != INVALID_SOCKET && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener, 1) == 0 && ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    SOCKET writer = ok ? ::socket(AF_INET, SOCK_STREAM, 0) : INVALID_SOCKET;
    // One thread can play both ends here: connect completes against the listen backlog before
    // accept is called.
    ok =
        ok && writer != INVALID_SOCKET && ::connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    SOCKET reader = ok ? ::accept(listener, nullptr, nullptr) : INVALID_SOCKET;
    if (listener != INVALID_SOCKET) ::closesocket(listener);
    if (reader == INVALID_SOCKET) {
        if (writer != INVALID_SOCKET) ::closesocket(writer);
        return false;
    }
    // Same order as pipe(): element 0 is polled, element 1 is written to.
    fds[0] = static_cast<int>(reader);
    fds[1] = static_cast<int>(writer);
    return true;
}
void wake(int fd)
{
    char byte = 1;
    ::send(static_cast<SOCKET>(fd), &byte, 1, 0);
}
#else
constexpr int kCloseOnExec = SOCK_CLOEXEC;
// Without this flag, sending to a client that has already closed would raise SIGPIPE and end the
// whole test program instead of returning an error.
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kShutWrite = SHUT_WR;

int close_socket(int fd) { return ::close(fd); }
pollfd poll_entry(int fd) { return pollfd{fd, POLLIN, 0}; }
int poll_sockets(pollfd* entries, unsigned count, int timeout_ms) { return ::poll(entries, count, timeout_ms); }
int accept_socket(int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
bool make_wake_pair(int fds[2]) { return ::pipe(fds) == 0; }
void wake(int fd)
{
    char byte = 1;
    (void)!::write(fd, &byte, 1);
}
#endif

// The ports the peers listen on: below the ranges that Linux (32768-60999)
// and Windows (49152-65535) hand out for port 0. A port the system hands out
// may just have been given up by a simulated device rebooting or refusing its
// notification port, while the library of some other test program on the
// machine still tries it every 10 ms: a peer there would take that library's
// connection for one of its own. A port of this range only ever belongs to
// one of these peers, which outlive the library objects they serve.
constexpr int kFirstPeerPort = 20000;
constexpr int kPeerPorts = 12768;

// A listening socket on a free port of the peers' range, tried from a
// random place so that test programs running side by side rarely meet; -1
// when there is none.
int listen_on_peer_port(uint16_t* port)
{
    const unsigned start =
        std::random_device{}() ^ static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int tried = 0; tried < kPeerPorts; ++tried) {
        const auto candidate =
            static_cast<uint16_t>(kFirstPeerPort + (start + static_cast<unsigned>(tried)) % kPeerPorts);
        // No SO_REUSEADDR: a port where anything else is bound, listening
        // or lingering fails the bind, and the next one is tried.
        int fd = static_cast<int>(::socket(AF_INET, SOCK_STREAM | kCloseOnExec, 0));
        if (fd < 0) return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(candidate);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 64) == 0) {
            *port = candidate;
            return fd;
        }
        close_socket(fd);
    }
    return -1;
}

// Bytes of the first complete HTTP request in `bytes`, or 0 while incomplete.
size_t complete_request_size(const std::string& bytes)
{
    // Example: with the blank line found at offset 60 and "Content-Length: 10" in the head, the
    // request takes 60 + 4 + 10 = 74 bytes, so 73 received bytes still give 0. A complete request
    // is never shorter than 4 bytes, which leaves 0 free to mean incomplete.
    size_t head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string::npos) return 0;
    size_t body = 0;
    size_t at = bytes.find("Content-Length:");
    // A match behind the head belongs to the body or to a later request and is ignored. 15 is the
    // length of "Content-Length:", and strtoul skips the space after it.
    if (at != std::string::npos && at < head_end) body = std::strtoul(bytes.c_str() + at + 15, nullptr, 10);
    size_t total = head_end + 4 + body;
    return bytes.size() >= total ? total : 0;
}

}  // namespace

std::string http_reply(int status, const std::string& body, const std::string& reason)
{
    std::string reply = "HTTP/1.0 " + std::to_string(status) + " " + reason + "\r\n";
    reply += "Content-Type: application/json\r\n";
    // An empty body goes out without a length, so a client that expects a body learns of its end
    // only when the connection closes.
    if (!body.empty()) reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    reply += "\r\n";
    reply += body;
    return reply;
}

uint16_t unused_port()
{
    // The socket stays bound, never listening, until the process ends: the
    // port refuses connections, and no test running alongside can be handed
    // the same port for a listener of its own.
    int fd = static_cast<int>(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // bind was given port 0, so the port actually assigned has to be read back.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

ScriptedPeer::ScriptedPeer(std::vector<Script> scripts) : scripts_(std::move(scripts))
{
    listener_ = listen_on_peer_port(&port_);
    if (listener_ < 0 || !make_wake_pair(wake_)) throw std::runtime_error("scripted peer cannot listen");
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters: set the flag, wake the waiters, join the acceptor, and only then walk the
// connections. The mutex is released before the joins because the workers need it to finish.
ScriptedPeer::~ScriptedPeer()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // This single byte is never read, so the channel stays readable and stops the acceptor and
    // every worker that polls it, now or later.
    wake(wake_[1]);
    acceptor_.join();
    // With the acceptor gone the list no longer changes, so it is walked without the lock. Each
    // descriptor is closed after its worker has ended, so no worker can poll a number that has
    // been reused.
    for (Connection* connection : connections_) {
        if (connection->worker.joinable()) connection->worker.join();
        if (connection->fd >= 0) close_socket(connection->fd);
        delete connection;
    }
    close_socket(listener_);
    close_socket(wake_[0]);
    close_socket(wake_[1]);
}

bool ScriptedPeer::stopping() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

void ScriptedPeer::accept_loop()
{
    for (;;) {
        pollfd entries[2] = {poll_entry(listener_), poll_entry(wake_[0])};
        // After an interrupted poll both revents are still zero, so the loop falls through to the
        // next round.
        if (poll_sockets(entries, 2, -1) < 0 && errno != EINTR) return;
        if (entries[1].revents) return;
        if (!(entries[0].revents & POLLIN)) continue;
        int fd = accept_socket(listener_);
        if (fd < 0) continue;
        // Held until the entry is complete: the new worker first locks this mutex in serve, so it
        // cannot look up its connection too early.
        std::lock_guard<std::mutex> lock(mutex_);
        auto* connection = new Connection;
        connection->fd = fd;
        connections_.push_back(connection);
        size_t index = connections_.size() - 1;
        connection->worker = std::thread([this, index] { serve(index); });
        changed_.notify_all();
    }
}

// Receives what is there within `timeout_ms`; false once the client closed,
// the socket failed or the peer is stopping.
bool ScriptedPeer::read_some(size_t index, int timeout_ms)
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fd = connections_[index]->fd;
        if (stopping_ || connections_[index]->client_closed) return false;
    }
    pollfd entries[2] = {poll_entry(fd), poll_entry(wake_[0])};
    int ready = poll_sockets(entries, 2, timeout_ms);
    // A time-out or an interruption counts as success with nothing received; callers loop and
    // check their own condition again.
    if (ready <= 0) return ready == 0 || errno == EINTR;
    // Stopping wins over data that is ready at the same moment.
    if (entries[1].revents) return false;
    char buffer[65536];
    // Received without the lock, so tests can query the peer meanwhile.
    auto count = ::recv(fd, buffer, sizeof buffer, 0);
    std::lock_guard<std::mutex> lock(mutex_);
    if (count <= 0) {
        connections_[index]->client_closed = true;
        // Zero from recv is an orderly close, a negative count a failed connection. Both set
        // client_closed, and only the second sets client_reset.
        connections_[index]->client_reset = count < 0;
        changed_.notify_all();
        return false;
    }
    connections_[index]->received.append(buffer, static_cast<size_t>(count));
    changed_.notify_all();
    return true;
}

// Checks what is already recorded before it receives more, so bytes that came in during an earlier
// step count. `ready` runs with the mutex held and must not call the peer's locking methods. There
// is no time limit: it ends on a match, a client close or stopping.
bool ScriptedPeer::read_until_ready(size_t index, const std::function<bool(const std::string&)>& ready)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (ready(connections_[index]->received)) return true;
        }
        if (!read_some(index, 100)) return false;
    }
}

// False when the peer is stopping.
bool ScriptedPeer::hold(size_t index)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted on arrival, before any release, so that wait_held can tell a test that the
        // script has got this far.
        ++holds_reached_;
        changed_.notify_all();
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return false;
            // Releases are counted, not signalled: one given before the hold is reached is kept
            // for it. With 2 releases and 1 hold passed, the next hold goes through and the one
            // after it waits. The counters are shared by all connections.
            if (releases_ > holds_passed_) {
                ++holds_passed_;
                return true;
            }
        }
        // A release does not interrupt the poll, so it is noticed within about 50 ms. Once the
        // client has closed, read_some returns false at once, and waiting on the condition
        // variable keeps this loop from spinning.
        if (!read_some(index, 50)) {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || releases_ > holds_passed_; });
        }
    }
}

void ScriptedPeer::serve(size_t index)
{
    Script script;
    int fd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fd = connections_[index]->fd;
        if (!scripts_.empty())
            script = scripts_[index < scripts_.size() ? index : scripts_.size() - 1];
        else
            script = {Step::close()};
    }
    size_t request_end = 0;  // where the next request starts, for ReadRequest
    for (const Step& step : script) {
        switch (step.kind) {
        case Step::Kind::Send: {
            size_t sent = 0;
            while (sent < step.data.size()) {
                auto n = ::send(fd, step.data.data() + sent, static_cast<int>(step.data.size() - sent), kNoSignal);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            break;
        }
        case Step::Kind::Wait: {
            // Keeps recording while it waits, so a close by the other side is seen at once.
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.milliseconds);
            for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
                // One reading of the clock for the check and the slice: a slice
                // worked out from a later reading could be negative, and a
                // negative poll time-out waits forever.
                auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
                int slice = static_cast<int>(std::clamp<long long>(left.count(), 0, 50));
                if (!read_some(index, slice)) {
                    std::unique_lock<std::mutex> lock(mutex_);
                    changed_.wait_until(lock, until, [this] { return stopping_; });
                    if (stopping_) return;
                    break;
                }
            }
            break;
        }
        case Step::Kind::Hold:
            if (!hold(index)) return;
            break;
        case Step::Kind::Close:
        case Step::Kind::Reset: {
            if (step.kind == Step::Kind::Reset) {
                linger abortive{};
                abortive.l_onoff = 1;
                abortive.l_linger = 0;
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof abortive);
            }
            std::lock_guard<std::mutex> lock(mutex_);
            close_socket(fd);
            connections_[index]->fd = -1;
            changed_.notify_all();
            return;
        }
        case Step::Kind::ShutdownWrite: ::shutdown(fd, kShutWrite); break;
        case Step::Kind::ReadUntil:
            read_until_ready(index,
                             [&](const std::string& bytes) { return bytes.find(step.data) != std::string::npos; });
            break;
        case Step::Kind::ReadCount:
            read_until_ready(index, [&](const std::string& bytes) { return bytes.size() >= step.count; });
            break;
        case Step::Kind::ReadRequest:
            read_until_ready(index, [&](const std::string& bytes) {
                size_t size = complete_request_size(bytes.substr(request_end));
                if (size) request_end += size;
                return size != 0;
            });
            break;
        }
    }
    while (read_some(index, 100)) {}
}

bool ScriptedPeer::wait_held(size_t n, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts holds reached on all connections since the start, so n is a running total.
    return changed_.wait_for(lock, limit, [&] { return holds_reached_ >= n; });
}

void ScriptedPeer::release()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++releases_;
    changed_.notify_all();
}

size_t ScriptedPeer::connections() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
}

std::string ScriptedPeer::received(size_t i) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An index with no connection yet gives an empty string, the same as a connection that has
    // sent nothing.
    return i < connections_.size() ? connections_[i]->received : std::string();
}

bool ScriptedPeer::closed_by_client(size_t i) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return i < connections_.size() && connections_[i]->client_closed;
}

bool ScriptedPeer::reset_by_client(size_t i) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return i < connections_.size() && connections_[i]->client_reset;
}

bool ScriptedPeer::wait_connections(size_t n, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Like the other waits here, returns the condition's final value: true at once if it already
    // holds, false if the limit passes first.
    return changed_.wait_for(lock, limit, [&] { return connections_.size() >= n; });
}

bool ScriptedPeer::wait_received(size_t i, const std::function<bool(const std::string&)>& ready,
                                 std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // `ready` is called with the mutex held, again after each wake-up, so it should look only at
    // the bytes it is given. A connection that does not exist yet is simply waited for.
    return changed_.wait_for(lock, limit, [&] { return i < connections_.size() && ready(connections_[i]->received); });
}

bool ScriptedPeer::wait_client_close(size_t i, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return i < connections_.size() && connections_[i]->client_closed; });
}

}  // namespace kiv::test
