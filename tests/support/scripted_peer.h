// A scripted loopback peer for tests: listens on 127.0.0.1 (a port of its own range), accepts
// connections, plays one script per connection (send bytes, wait, read, close)
// and records every byte each connection received.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kiv::test {

struct Step {
    enum class Kind { Send, Wait, Hold, Close, Reset, ShutdownWrite, ReadUntil, ReadCount, ReadRequest };
    Kind kind;
    std::string data;  // Send: bytes to send; ReadUntil: the marker to read up to
    int milliseconds = 0;
    size_t count = 0;  // ReadCount: bytes to read

    static Step send(std::string bytes) { return {Kind::Send, std::move(bytes)}; }
    static Step wait(int ms) { return {Kind::Wait, {}, ms}; }
    // Waits, recording meanwhile, until the test calls release(): each hold
    // takes one release. The test sees it reached with wait_held(), so that
    // what it does between the steps before and after is not raced by a delay.
    static Step hold() { return {Kind::Hold, {}}; }
    static Step close() { return {Kind::Close, {}}; }
    // Ends the connection with a reset (an abortive close): the other side's
    // next receive fails, whatever it had read before.
    static Step reset() { return {Kind::Reset, {}}; }
    // Sends FIN but keeps reading what the other side sends.
    static Step shutdown_write() { return {Kind::ShutdownWrite, {}}; }
    // Reads (and records) until the bytes received on this connection contain `marker`.
    static Step read_until(std::string marker) { return {Kind::ReadUntil, std::move(marker)}; }
    // Reads until `total` bytes in all have been received on this connection.
    static Step read_count(size_t total) { return {Kind::ReadCount, {}, 0, total}; }
    // Reads one HTTP request: head up to the empty line, then a body of Content-Length bytes.
    static Step read_request() { return {Kind::ReadRequest, {}}; }
};

using Script = std::vector<Step>;

// An HTTP/1.0 reply with Content-Length when the body is not empty.
std::string http_reply(int status, const std::string& body, const std::string& reason = "OK");

class ScriptedPeer {
public:
    // Connection i plays scripts[i]; connections beyond the list play the last
    // script (or are closed at once when the list is empty). After its script
    // a connection that was not closed keeps recording until the other side
    // closes or the peer is destroyed.
    explicit ScriptedPeer(std::vector<Script> scripts);
    ~ScriptedPeer();

    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    uint16_t port() const { return port_; }
    // Connections accepted so far.
    size_t connections() const;
    // Bytes received so far on connection i (empty when there is none).
    std::string received(size_t i) const;
    // Whether connection i has seen the other side close.
    bool closed_by_client(size_t i) const;
    // Whether that close was a reset rather than an orderly end.
    bool reset_by_client(size_t i) const;
    // Waits until at least n connections were accepted.
    bool wait_connections(size_t n, std::chrono::milliseconds limit) const;
    // Waits until connection i's received bytes satisfy `ready`.
    bool wait_received(size_t i, const std::function<bool(const std::string&)>& ready,
                       std::chrono::milliseconds limit) const;
    // Waits until the other side closed connection i.
    bool wait_client_close(size_t i, std::chrono::milliseconds limit) const;
    // Waits until n hold steps in all have been reached (every step before
    // them done).
    bool wait_held(size_t n, std::chrono::milliseconds limit) const;
    // Lets one waiting (or the next) hold step go on.
    void release();

private:
    struct Connection {
        int fd = -1;
        std::string received;
        bool client_closed = false;
        bool client_reset = false;
        std::thread worker;
    };

    void accept_loop();
    void serve(size_t index);
    bool read_some(size_t index, int timeout_ms);
    bool read_until_ready(size_t index, const std::function<bool(const std::string&)>& ready);
    bool hold(size_t index);
    bool stopping() const;

    std::vector<Script> scripts_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Connection*> connections_;
    bool stopping_ = false;
    size_t holds_reached_ = 0;
    size_t holds_passed_ = 0;
    size_t releases_ = 0;
    std::thread acceptor_;
};

// A loopback port with nothing listening on it (connections are refused),
// reserved for the rest of the process.
uint16_t unused_port();

}  // namespace kiv::test
