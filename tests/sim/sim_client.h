// Plain-socket and libcurl clients that drive kiv-sim in its suite. They
// share no code with the simulator, so they check its wire forms.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace kiv::test {

// A loopback TCP connection with bounded waits.
class TcpClient {
public:
    explicit TcpClient(uint16_t port);
    ~TcpClient();
    TcpClient(TcpClient&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(const std::string& bytes);
    // Exactly n bytes, or false on close or time-out (what came is in *out).
    bool read_exact(size_t n, std::string* out, int timeout_ms = 5000);
    // Everything up to the peer's close; *closed tells whether it closed.
    std::string read_until_close(int timeout_ms = 5000, bool* closed = nullptr);
    // Reads and discards until the peer closes; false on time-out.
    bool wait_closed(int timeout_ms);
    // True when nothing arrives for ms (the connection stays open).
    bool silent_for(int ms);
    // Ends the sending direction; the peer reads end of file.
    void shutdown_write();
    void close();

private:
    int fd_ = -1;
};

// True when a connection to the port is refused.
bool connection_refused(uint16_t port);

struct RawReply {
    bool closed = false;      // the device closed after the reply
    std::string raw;          // every byte received
    std::string status_line;  // without CR LF
    int status = -1;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool well_formed = false;  // CR LF lines, Content-Length matching the body
};

RawReply parse_reply(const std::string& raw);
RawReply http_raw(uint16_t port, const std::string& request, int timeout_ms = 5000);
// The library's request forms: "GET target HTTP/1.0" and PUT with the two
// JSON header lines when a body follows.
RawReply http_get(uint16_t port, const std::string& target);
RawReply http_put(uint16_t port, const std::string& target, const std::string& body = {});
nlohmann::json body_json(const RawReply& reply);  // discarded when not JSON

struct CurlReply {
    int code = -1;  // CURLcode
    long status = 0;
    std::string body;
};
// An HTTP/1.1 transfer as the library's generic configuration access makes it.
CurlReply curl_transfer(uint16_t port, const std::string& method, const std::string& path,
                        const std::string* body = nullptr);

std::string notification_frame(const std::string& body);
extern const char kHeartbeatFrame[];
// Reads one "QTWX" frame; the body in *body, false on close or time-out.
bool read_notification(TcpClient& client, std::string* body, int timeout_ms = 5000);
// Reads frames until one whose "Command" is command; false on time-out.
bool await_notification(TcpClient& client, const std::string& command, nlohmann::json* body, int timeout_ms = 5000);

struct WireFrame {
    uint32_t magic = 0;
    uint32_t value0 = 0;
    double value1 = 0;
    uint32_t value2 = 0, value3 = 0, value4 = 0, length = 0;
    std::string payload;
};
WireFrame decode_wire_header(const std::string& bytes32);
uint32_t zlib_crc(const std::string& bytes);

// A stream connection: sends the library's stream request and reads frames.
class StreamClient {
public:
    StreamClient(uint16_t port, int channel);
    bool connected() const { return client_.connected(); }
    // Reads the reply head (up to the empty line) into *head.
    bool read_head(std::string* head, int timeout_ms = 5000);
    bool next_frame(WireFrame* frame, int timeout_ms = 5000);
    TcpClient& socket() { return client_; }

private:
    TcpClient client_;
};

}  // namespace kiv::test
