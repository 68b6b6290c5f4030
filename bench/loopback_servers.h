// Loopback peers for the benchmarks: a device that streams frames as fast as
// the connection takes them, and one that answers every HTTP request at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace kiv::bench {

class LoopbackServer {
public:
    LoopbackServer();
    virtual ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t port() const { return port_; }
    // Connections accepted so far.
    int connections() const { return connections_.load(); }

protected:
    // Starts accepting; each connection is served on the accepting thread.
    void start();
    // Stops accepting and waits for the connection in service; derived
    // destructors call it so that serve() never runs on a dying object.
    void stop();
    virtual void serve(int connection) = 0;
    bool stopping() const { return stopping_.load(); }

private:
    void accept_loop();

    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
};

// After the request head, sends `frame` back to back until the client goes.
class FrameServer : public LoopbackServer {
public:
    explicit FrameServer(std::string frame);
    ~FrameServer() override;

private:
    void serve(int connection) override;
    std::string block_;  // many copies of the frame, sent with one call
};

// After the request head, sends one frame with a `payload_length`-byte
// payload every `period_us`, each carrying the steady clock's time of its
// send (nanoseconds, 8 bytes at the payload's start), `count` frames in all.
class PacedFrameServer : public LoopbackServer {
public:
    PacedFrameServer(uint32_t payload_length, int period_us, int count);
    ~PacedFrameServer() override;

private:
    void serve(int connection) override;
    std::string frame_;
    int period_us_;
    int count_;
};

// Nanoseconds on the steady clock, as PacedFrameServer stamps them.
int64_t steady_ns();

// Reads one request head, sends `reply`, closes.
class HttpServer : public LoopbackServer {
public:
    explicit HttpServer(std::string reply);
    ~HttpServer() override;

private:
    void serve(int connection) override;
    std::string reply_;
};

// A frame of `payload` bytes whose header carries the magic and the length.
std::string make_frame(uint32_t payload_length);

// Reads until the request head's empty line; false when the peer went.
bool read_request_head(int connection);
bool send_all(int connection, const char* data, size_t size);

}  // namespace kiv::bench
