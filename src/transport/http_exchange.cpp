#include "transport/http_exchange.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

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

// Reads one line of the reply head and appends it; `is_empty` (when given)
// tells whether it was the empty line that ends the head.
Status read_reply_line(CCommonSocket& socket, std::string& reply, bool* is_empty)
{
    char line[kLineBufferSize] = {};
    int32_t length = 0;
    const Status status = http_read_line(socket, line, kLineBufferSize - 1, length);
    if (status != Status::Ok) return status;
    reply.append(line, static_cast<size_t>(length));
    if (is_empty) *is_empty = starts_with_crlf(line);
    return Status::Ok;
}

// A header line: appended, and a Content-Length line read into `content_length`.
Status read_header_line(CCommonSocket& socket, std::string& reply, int64_t& content_length, bool& empty_line)
{
    const size_t line_start = reply.size();
    const Status status = read_reply_line(socket, reply, &empty_line);
    if (status != Status::Ok) return status;
    const char* line = reply.c_str() + line_start;
    if (std::strncmp(line, "Content-Length", 14) == 0 && !parse_content_length(line, content_length)) {
        return Status::BadContentLength;
    }
    return Status::Ok;
}

// The body of `content_length` bytes, appended; none for a length of 0 or less.
Status read_body(CCommonSocket& socket, std::string& reply, int64_t content_length)
{
    if (content_length <= 0) return Status::Ok;
    if (content_length > kMaxContentLength) return Status::BodyTooLarge;
    const auto count = static_cast<int32_t>(content_length);
    std::unique_ptr<char[]> body(new (std::nothrow) char[static_cast<size_t>(count) + 1]());
    if (!body) return Status::OutOfMemory;
    if (!socket.ReceiveAll(body.get(), count)) return Status::ReceiveFailed;
    reply.append(body.get(), static_cast<size_t>(count));
    return Status::Ok;
}

}  // namespace

Status http_build_request(std::string& request, int32_t method, const char* path, const char* body, int32_t length)
{
    if (!path) return Status::MissingPath;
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
    return Status::Ok;
}

Status http_read_line(CCommonSocket& socket, char* buffer, int32_t capacity, int32_t& length)
{
    if (!buffer || capacity <= 0) return Status::BadLineBuffer;
    std::memset(buffer, 0, static_cast<size_t>(capacity));
    // Look at what has arrived and take exactly up to the line's LF, so that
    // no byte after the line leaves the socket.
    length = 0;
    while (length < capacity) {
        int32_t seen = socket.Peek(buffer + length, capacity - length);
        if (seen <= 0) {
            std::memset(buffer + length, 0, static_cast<size_t>(capacity - length));
            return Status::ReceiveFailed;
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
        if (!socket.ReceiveAll(buffer + length, take)) return Status::ReceiveFailed;
        length += take;
        if (complete) {
            if (length < capacity) buffer[length] = '\0';
            return Status::Ok;
        }
    }
    return Status::LineTooLong;
}

Status http_read_reply(CCommonSocket& socket, std::string& reply)
{
    Status status = read_reply_line(socket, reply, nullptr);
    if (status != Status::Ok) return status;

    int64_t content_length = 0;
    for (int header_lines = 0;; ++header_lines) {
        // The empty line may follow the last of kMaxHeaderLines header lines.
        if (header_lines > kMaxHeaderLines) return Status::TooManyHeaderLines;
        bool empty_line = false;
        status = read_header_line(socket, reply, content_length, empty_line);
        if (status != Status::Ok) return status;
        if (empty_line) break;
    }
    return read_body(socket, reply, content_length);
}

Status http_parse_status(const std::string& reply, int32_t& code)
{
    const size_t end = reply.find("\r\n");
    if (end == std::string::npos || end > 255) return Status::BadStatusLine;
    char line[kLineBufferSize] = {};
    std::memcpy(line, reply.data(), end);
    if (std::strncmp(line, "HTTP", 4) != 0) return Status::BadStatusLine;

    // "%s %d %s": version, code, reason phrase.
    const char* p = scan_word(line);
    int64_t number = 0;
    if (p) p = scan_decimal(p, number);
    if (p) p = scan_word(p);
    if (!p || number < INT32_MIN || number > INT32_MAX) return Status::BadStatusLine;
    code = static_cast<int32_t>(number);
    return Status::Ok;
}

Status http_get_body(const std::string& reply, std::string& body)
{
    // The empty line is searched in the text up to its first zero byte; the
    // body then runs to the reply's full length, zero bytes included.
    const size_t text_end = std::strlen(reply.c_str());
    const size_t mark = reply.find("\r\n\r\n");
    if (mark == std::string::npos || mark + 4 > text_end) return Status::NoBody;
    const size_t start = mark + 4;
    if (start >= reply.size()) return Status::NoBody;
    body.append(reply, start, std::string::npos);
    return Status::Ok;
}

Status http_exchange(const Endpoint& device, const std::string& request, std::string& reply, int32_t& code)
{
    auto socket = std::make_unique<CCommonSocket>(device.timeout_ms);
    socket->SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(kExchangeDeadlineMs));
    if (!socket->Connect(device.ip, static_cast<uint16_t>(device.port))) return Status::ConnectFailed;
    if (!socket->Send(request.data(), static_cast<int32_t>(request.size()))) return Status::SendFailed;
    const Status read = http_read_reply(*socket, reply);
    if (read != Status::Ok) return read;
    return http_parse_status(reply, code);
}

}  // namespace kiv::transport
