/*
 * Test clients for the simulator's ports, built on one primitive that reads from a socket until a
 * fixed deadline. TcpClient turns it into exact reads, reads up to the close and checks for
 * silence. The HTTP helpers send a request, read until the peer closes and split the text into a
 * RawReply, while the notification and stream readers take a fixed-size header first and then as
 * many bytes as it announces. Failures come back as false, an empty reply or a status of -1, so
 * the tests decide what counts as an error. The libcurl transfer stands apart and shares none of
 * the socket code.
 */
#include "sim_client.h"

#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "loopback.h"

namespace kiv::test {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative time-out as "wait forever". Once the deadline has
// passed, 0 still lets poll pick up data that is already there.
int ms_left(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// One read of what is there within the deadline: >0 bytes, 0 closed, -1 time-out or error.
long read_some(int fd, char* buffer, size_t size, Clock::time_point deadline)
{
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, ms_left(deadline));
        // The deadline is absolute, so a retry after a signal waits only for the time that is
        // left.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return -1;
        ssize_t got = ::recv(fd, buffer, size, 0);
        if (got < 0 && errno == EINTR) continue;
        // A peer that closes with unread input sends a reset instead of a normal end. Both count
        // as closed here, or tests that leave data unread on the peer's side would report a
        // time-out.
        if (got < 0 && errno == ECONNRESET) return 0;
        return got < 0 ? -1 : static_cast<long>(got);
    }
}

// Little-endian whatever the host's byte order: the loop starts at the highest byte, so 01 02 00
// 00 gives 0x0201 = 513. The caller must make sure that four bytes exist at the offset.
uint32_t le32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// libcurl's write callback. It has to return the full number of bytes, as any other result aborts
// the transfer with a write error.
size_t collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

}  // namespace

const char kHeartbeatFrame[] = "QTWX0023{\"Command\":\"Heartbeat\"}";

TcpClient::TcpClient(uint16_t port) : fd_(kiv::sim::connect_loopback(port)) {}

TcpClient::~TcpClient() { close(); }

// May be called repeatedly: the descriptor is set to -1, so the destructor does not close a number
// that has since been given to another socket.
void TcpClient::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void TcpClient::shutdown_write()
{
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool TcpClient::send(const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns writing to a
        // closed peer into an error return; otherwise SIGPIPE would end the whole test program.
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// n is the total size of *out, not the number of bytes to add, so *out must be empty to get n new
// ones. It never reads beyond n, which leaves the next frame's bytes in the socket. The deadline
// covers the whole read, however many pieces it arrives in.
bool TcpClient::read_exact(size_t n, std::string* out, int timeout_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // The buffer is limited to 1 MiB; a longer read goes through it in several rounds.
    std::string buffer(std::min<size_t>(n, 1 << 20), '\0');
    while (out->size() < n) {
        long got = read_some(fd_, buffer.data(), std::min(buffer.size(), n - out->size()), deadline);
        if (got <= 0) return false;
        out->append(buffer.data(), static_cast<size_t>(got));
    }
    return true;
}

std::string TcpClient::read_until_close(int timeout_ms, bool* closed)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string all;
    char buffer[65536];
    for (;;) {
        long got = read_some(fd_, buffer, sizeof buffer, deadline);
        if (got <= 0) {
            if (closed) *closed = got == 0;
            return all;
        }
        all.append(buffer, static_cast<size_t>(got));
    }
}

bool TcpClient::wait_closed(int timeout_ms)
{
    bool closed = false;
    read_until_close(timeout_ms, &closed);
    return closed;
}

// A close also counts as not silent, since read_some then returns 0. A byte that does arrive is
// consumed, so after a false result the stream no longer starts at a frame boundary.
bool TcpClient::silent_for(int ms)
{
    char byte;
    return read_some(fd_, &byte, 1, Clock::now() + std::chrono::milliseconds(ms)) < 0;
}

bool connection_refused(uint16_t port)
{
    int fd = kiv::sim::connect_loopback(port);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    // Relies on errno still holding the error of the connect when connect_loopback returns. Other
    // failures, such as a time-out, do not count as refused.
    return errno == ECONNREFUSED;
}

RawReply parse_reply(const std::string& raw)
{
    RawReply reply;
    reply.raw = raw;
    size_t head_end = raw.find("\r\n\r\n");
    size_t line_end = raw.find("\r\n");
    // Without a complete head only raw is filled in; status stays -1 and well_formed false.
    if (line_end == std::string::npos || head_end == std::string::npos) return reply;
    reply.status_line = raw.substr(0, line_end);
    char version[32] = {0}, reason[64] = {0};
    int status = -1;
    // All three parts are required, so "HTTP/1.0 200" without a reason leaves the status at -1.
    // The widths are one less than the arrays to leave room for the terminating NUL.
    if (std::sscanf(reply.status_line.c_str(), "%31s %d %63s", version, &status, reason) == 3) reply.status = status;
    bool lines_ok = true;
    // The last header line ends at head_end, so at then becomes head_end + 2 and the loop stops. A
    // reply without headers starts at that value and skips the loop.
    for (size_t at = line_end + 2; at < head_end + 2;) {
        size_t end = raw.find("\r\n", at);
        std::string line = raw.substr(at, end - at);
        // A bare LF inside a line means that some line did not end in CR LF.
        if (line.find('\n') != std::string::npos) lines_ok = false;
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            size_t value = line.find_first_not_of(' ', colon + 1);
            reply.headers[name] = value == std::string::npos ? std::string() : line.substr(value);
        }
        at = end + 2;
    }
    reply.body = raw.substr(head_end + 4);
    auto length = reply.headers.find("content-length");
    // The length is compared as text, so "020" does not match a body of 20 bytes. The status plays
    // no part in this.
    reply.well_formed =
        lines_ok && length != reply.headers.end() && length->second == std::to_string(reply.body.size());
    return reply;
}

RawReply http_raw(uint16_t port, const std::string& request, int timeout_ms)
{
    TcpClient client(port);
    // The default reply has a status of -1 and closed set to false, so a failed connection cannot
    // pass for an answer.
    if (!client.connected() || !client.send(request)) return RawReply{};
    bool closed = false;
    std::string raw = client.read_until_close(timeout_ms, &closed);
    RawReply reply = parse_reply(raw);
    reply.closed = closed;
    return reply;
}

RawReply http_get(uint16_t port, const std::string& target)
{
    return http_raw(port, "GET " + target + " HTTP/1.0\r\n\r\n");
}

RawReply http_put(uint16_t port, const std::string& target, const std::string& body)
{
    std::string request = "PUT " + target + " HTTP/1.0\r\n";
    if (!body.empty()) {
        request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return http_raw(port, request + "\r\n" + body);
}

nlohmann::json body_json(const RawReply& reply) { return nlohmann::json::parse(reply.body, nullptr, false); }

CurlReply curl_transfer(uint16_t port, const std::string& method, const std::string& path, const std::string* body)
{
    CurlReply reply;
    CURL* curl = curl_easy_init();
    if (!curl) return reply;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_slist* headers = nullptr;
    // Bounds against a hung simulator only: a megabyte under a sanitizer on a
    // busy two-core machine has taken over 5 s.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // CUSTOMREQUEST replaces only the method word. The kind of transfer follows from the other
    // options, so a body set through POSTFIELDS is sent under the given method, for example PUT.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (body) {
        headers = curl_slist_append(headers, "Content-Type: application/json");
        headers = curl_slist_append(headers, ("Content-Length: " + std::to_string(body->size())).c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // libcurl keeps the pointer and does not copy the body, so the string has to outlive the
        // transfer.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
    }
    reply.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_cleanup(curl);
    // Freed only after the handle, which refers to the list until it is cleaned up.
    curl_slist_free_all(headers);
    return reply;
}

// The length is four decimal digits padded with zeros: the 23 bytes of {"Command":"Heartbeat"}
// give "0023". The reader takes exactly four digits, so a body may have at most 9999 bytes.
std::string notification_frame(const std::string& body)
{
    char length[8];
    std::snprintf(length, sizeof length, "%04zu", body.size());
    return "QTWX" + std::string(length) + body;
}

bool read_notification(TcpClient& client, std::string* body, int timeout_ms)
{
    std::string header;
    if (!client.read_exact(8, &header, timeout_ms) || header.compare(0, 4, "QTWX") != 0) return false;
    size_t length = std::stoul(header.substr(4, 4));
    // read_exact counts what is already in the string, so a body left from an earlier call would
    // cut this one short.
    body->clear();
    return client.read_exact(length, body, timeout_ms);
}

// Frames with another command or without valid JSON are read and dropped, so a test cannot look
// for them afterwards. One deadline covers them all, and a closed connection ends the wait early.
bool await_notification(TcpClient& client, const std::string& command, nlohmann::json* body, int timeout_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string text;
    while (ms_left(deadline) > 0) {
        if (!read_notification(client, &text, ms_left(deadline))) return false;
        nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
        if (parsed.is_object() && parsed.value("Command", "") == command) {
            *body = parsed;
            return true;
        }
    }
    return false;
}

// Needs at least 32 bytes. The double at offset 8 is put together as a 64-bit integer and then
// copied bit by bit, which keeps the result independent of the host's byte order. Neither the
// magic nor the checksum is verified, so tests can look at damaged frames.
WireFrame decode_wire_header(const std::string& bytes)
{
    WireFrame frame;
    frame.magic = le32(bytes, 0);
    frame.value0 = le32(bytes, 4);
    uint64_t bits = static_cast<uint64_t>(le32(bytes, 12)) << 32 | le32(bytes, 8);
    std::memcpy(&frame.value1, &bits, sizeof bits);
    frame.value2 = le32(bytes, 16);
    frame.value3 = le32(bytes, 20);
    frame.value4 = le32(bytes, 24);
    frame.length = le32(bytes, 28);
    return frame;
}

uint32_t zlib_crc(const std::string& bytes)
{
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

StreamClient::StreamClient(uint16_t port, int channel) : client_(port)
{
    if (client_.connected()) client_.send("GET /Stream?Channel=" + std::to_string(channel) + " HTTP/1.0\r\n\r\n");
}

// Reads one byte at a time, because a larger read could run past the empty line and swallow the
// start of the first frame. The time-out applies to each byte, not to the whole head.
bool StreamClient::read_head(std::string* head, int timeout_ms)
{
    head->clear();
    while (head->size() < 4 || head->compare(head->size() - 4, 4, "\r\n\r\n") != 0) {
        std::string byte;
        if (!client_.read_exact(1, &byte, timeout_ms)) return false;
        *head += byte;
    }
    return true;
}

// The decoded header replaces the whole frame, payload included, so a frame object can be reused.
// Header and payload each get the full time-out.
bool StreamClient::next_frame(WireFrame* frame, int timeout_ms)
{
    std::string header;
    if (!client_.read_exact(32, &header, timeout_ms)) return false;
    *frame = decode_wire_header(header);
    return frame->length == 0 || client_.read_exact(frame->length, &frame->payload, timeout_ms);
}

}  // namespace kiv::test
