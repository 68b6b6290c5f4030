// What one HTTP client may cost the viewer: bytes held per request, how long
// a request may take to arrive, and how many connections and event streams
// are served at once. Whatever a client sends or fails to read, it holds no
// more than these; past them it is answered with an error and dropped.
#pragma once

#include <chrono>
#include <cstddef>

namespace kiv::cli::view {

struct HttpLimits {
    // The request line ("GET /path HTTP/1.1"): 414 past it.
    size_t request_line_bytes = 8 * 1024;
    // The request line and the header fields together, and the fields'
    // number: 431 past either.
    size_t header_bytes = 32 * 1024;
    size_t header_fields = 100;
    // A request's body, counted as it comes when it is chunked: 413 past it,
    // at once for a Content-Length above it.
    size_t body_bytes = 64 * 1024;

    // A kept-alive connection that sends nothing is closed after this.
    std::chrono::milliseconds idle = std::chrono::seconds(5);
    // A request must arrive whole within this of its first byte (else 408).
    std::chrono::milliseconds request = std::chrono::seconds(10);
    // A response (or a piece of an event stream) not taken by the client
    // within this drops the connection.
    std::chrono::milliseconds write = std::chrono::seconds(10);
    // After an error reply, what the client still sends is read and thrown
    // away for this long or this many bytes, so that it can read the reply
    // before the close (a close with unread bytes resets the connection).
    std::chrono::milliseconds linger = std::chrono::seconds(2);
    size_t linger_bytes = 1024 * 1024;

    // Connections beyond this are closed as soon as they are accepted.
    size_t connections = 512;
    // Event streams and downloads (both streamed) beyond this are answered 503.
    size_t streams = 32;
    // An event stream whose client lets more than this wait unsent is
    // dropped; the browser reconnects and starts from a snapshot.
    size_t stream_backlog_bytes = 1024 * 1024;
    // An idle event stream gets a keep-alive this often, which is also how
    // a client that went away is noticed.
    std::chrono::milliseconds stream_tick = std::chrono::seconds(1);
};

}  // namespace kiv::cli::view

namespace kiv::cli::view {

// Counts itself in a tally for as long as it lives: an open connection, a
// running stream. Used on the server's one thread only.
class Counted {
public:
    explicit Counted(size_t& count) : count_(&count) { ++*count_; }
    ~Counted()
    {
        if (count_) --*count_;
    }
    Counted(Counted&& other) noexcept : count_(other.count_) { other.count_ = nullptr; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    Counted& operator=(Counted&&) = delete;

private:
    size_t* count_;
};

// What is open now, against HttpLimits::connections and ::streams.
struct HttpTally {
    size_t connections = 0;
    size_t streams = 0;
};

}  // namespace kiv::cli::view
