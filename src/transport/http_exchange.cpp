#include "transport/http_exchange.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "transport/common_socket.h"

namespace kiv::transport {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

const char* skip_blanks(const char* p)
{
    while (*p && is_blank(*p)) ++p;
    return p;
}

// Scans a signed decimal integer the way "%d" of formatted input does
// (leading white space, optional sign, digits), without its undefined
// behaviour on overflow: values beyond int64 saturate. Null when no digit.
const char* scan_decimal(const char* p, int64_t& value)
{
    p = skip_blanks(p);
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return nullptr;
    int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (magnitude < INT64_MAX / 10) magnitude = magnitude * 10 + (*p - '0');
    }
    value = negative ? -magnitude : magnitude;
    return p;
}

// "%s": skips white space, then a run of at least one non-blank byte.
const char* scan_word(const char* p)
{
    p = skip_blanks(p);
    if (!*p) return nullptr;
    while (*p && !is_blank(*p)) ++p;
    return p;
}

// "Content-Length: %d": the blank matches any run of white space, none included.
bool parse_content_length(const char* line, int64_t& length)
{
    static const char kPrefix[] = "Content-Length:";
    if (std::strncmp(line, kPrefix, sizeof kPrefix - 1) != 0) return false;
    return scan_decimal(line + sizeof kPrefix - 1, length) != nullptr;
}

bool starts_with_crlf(const char* line) { return line[0] == '\r' && line[1] == '\n'; }

}  // namespace

int32_t http_build_request(std::string& request, int32_t method, const char* path, const char* body, int32_t length)
{
    if (!path) return -1;
    request += method == 0 ? "GET " : "PUT ";
    request += path;
    request += " HTTP/1.0\r\n";
    const bool has_body = body && length > 0;
    if (has_body) {
        char line[kLineBufferSize];
        std::snprintf(line, sizeof line, "Content-Length: %d\r\n", length);
        request += "Content-Type: application/json\r\n";
        request += line;
    }
    request += "\r\n";
    // The body goes up to its terminating zero, never past the stated length.
    if (has_body) request.append(body, strnlen(body, static_cast<size_t>(length)));
    return static_cast<int32_t>(request.size());
}

int32_t http_read_line(CCommonSocket& socket, char* buffer, int32_t capacity)
{
    if (!buffer || capacity <= 0) return -1;
    std::memset(buffer, 0, static_cast<size_t>(capacity));
    // Look at what has arrived and take exactly up to the line's LF, so that
    // no byte after the line leaves the socket.
    int32_t length = 0;
    while (length < capacity) {
        int32_t seen = socket.Peek(buffer + length, capacity - length);
        if (seen <= 0) {
            std::memset(buffer + length, 0, static_cast<size_t>(capacity - length));
            return 0;
        }
        int32_t take = seen;
        bool complete = false;
        for (int32_t i = length; i < length + seen; ++i) {
            if (i > 0 && buffer[i - 1] == '\r' && buffer[i] == '\n') {
                take = i + 1 - length;
                complete = true;
                break;
            }
        }
        std::memset(buffer + length + take, 0, static_cast<size_t>(seen - take));
        if (!socket.ReceiveAll(buffer + length, take)) return 0;
        length += take;
        if (complete) {
            if (length < capacity) buffer[length] = '\0';
            return length;
        }
    }
    return -1;
}

int32_t http_read_reply(CCommonSocket& socket, std::string& reply)
{
    char line[kLineBufferSize] = {};
    int32_t length = http_read_line(socket, line, kLineBufferSize - 1);
    if (length <= 0) return -1;
    reply.append(line, static_cast<size_t>(length));

    int64_t content_length = 0;
    for (int header_lines = 0;; ++header_lines) {
        // The empty line may follow the last of kMaxHeaderLines header lines.
        if (header_lines > kMaxHeaderLines) return -1;
        length = http_read_line(socket, line, kLineBufferSize - 1);
        if (length <= 0) return -1;
        reply.append(line, static_cast<size_t>(length));
        if (std::strncmp(line, "Content-Length", 14) == 0 && !parse_content_length(line, content_length)) {
            return -1;
        }
        if (starts_with_crlf(line)) break;
    }

    if (content_length <= 0) return 1;
    if (content_length > kMaxContentLength) return -1;
    const auto count = static_cast<int32_t>(content_length);
    std::unique_ptr<char[]> body(new (std::nothrow) char[static_cast<size_t>(count) + 1]());
    if (!body) return -1;
    if (!socket.ReceiveAll(body.get(), count)) return -1;
    reply.append(body.get(), static_cast<size_t>(count));
    return 1;
}

int32_t http_parse_status(const std::string& reply)
{
    const size_t end = reply.find("\r\n");
    if (end == std::string::npos || end > 255) return -1;
    char line[kLineBufferSize] = {};
    std::memcpy(line, reply.data(), end);
    if (std::strncmp(line, "HTTP", 4) != 0) return -1;

    // "%s %d %s": version, code, reason phrase.
    const char* p = scan_word(line);
    int64_t code = 0;
    if (p) p = scan_decimal(p, code);
    if (p) p = scan_word(p);
    if (!p || code < INT32_MIN || code > INT32_MAX) return -1;
    return static_cast<int32_t>(code);
}

int32_t http_get_body(const std::string& reply, std::string& body)
{
    // The empty line is searched in the text up to its first zero byte; the
    // body then runs to the reply's full length, zero bytes included.
    const size_t text_end = std::strlen(reply.c_str());
    const size_t mark = reply.find("\r\n\r\n");
    if (mark == std::string::npos || mark + 4 > text_end) return 0;
    const size_t start = mark + 4;
    if (start >= reply.size()) return 0;
    body.append(reply, start, std::string::npos);
    return static_cast<int32_t>(body.size());
}

int32_t http_exchange(const net_kiv_handle* handle, const std::string& request, std::string& reply)
{
    if (!handle) return -1;
    auto socket = std::make_unique<CCommonSocket>(handle->timeout_ms);
    socket->SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(kExchangeDeadlineMs));
    int32_t result = 0;
    if (socket->Connect(handle->ip, static_cast<uint16_t>(handle->command_port)) &&
        socket->Send(request.data(), static_cast<int32_t>(request.size())) && http_read_reply(*socket, reply) >= 0) {
        result = http_parse_status(reply);
    }
    return result;
}

}  // namespace kiv::transport
