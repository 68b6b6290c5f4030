/*
 * Decides which leading bytes of an input form one HTTP reply, and separately reads the status
 * code from a first line. model_read_reply moves one offset past the first line, the headers up to
 * the blank line and then the declared body; an early return leaves complete false and text empty.
 * Both functions parse numbers with decimal, which advances the caller's offset.
 */
#include "reply_model.h"

#include <cstring>

namespace kiv::fuzz {
namespace {

// A line is at most 255 bytes including its CR LF.
constexpr size_t kLineLimit = 255;
constexpr int kHeaderLineLimit = 100;
constexpr int64_t kBodyLimit = 16 * 1024 * 1024;

bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The next line from `at`, CR LF included; empty when none ends in time.
std::string next_line(const std::string& input, size_t at)
{
    // The offset must not exceed the input size, or this subtraction wraps.
    const size_t limit = input.size() - at < kLineLimit ? input.size() - at : kLineLimit;
    for (size_t i = 1; i < limit; ++i) {
        if (input[at + i - 1] == '\r' && input[at + i] == '\n') return input.substr(at, i + 1);
    }
    return {};
}

// The text up to its first NUL, as the C string functions see it.
std::string c_text(const std::string& s) { return s.substr(0, s.find('\0')); }

// Decimal after optional blanks and sign; values past 1e17 are simply "large".
std::optional<int64_t> decimal(const std::string& s, size_t& at)
{
    while (at < s.size() && blank(s[at])) ++at;
    bool minus = false;
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) minus = s[at++] == '-';
    if (at >= s.size() || s[at] < '0' || s[at] > '9') return std::nullopt;
    int64_t value = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
        // Once value reaches 1e17 further digits are skipped but still consumed, so it stays below
        // 1e18 and cannot overflow.
        if (value < 100000000000000000LL) value = value * 10 + (s[at] - '0');
        ++at;
    }
    return minus ? -value : value;
}

bool word(const std::string& s, size_t& at)
{
    while (at < s.size() && blank(s[at])) ++at;
    if (at >= s.size()) return false;
    while (at < s.size() && !blank(s[at])) ++at;
    return true;
}

}  // namespace

ModelReply model_read_reply(const std::string& input)
{
    ModelReply result;
    size_t at = 0;
    std::string line = next_line(input, at);
    if (line.empty()) return result;
    at += line.size();

    int64_t length = 0;
    for (int headers = 0;; ++headers) {
        // The count starts at 0, so 100 header lines and the closing blank line pass.
        if (headers > kHeaderLineLimit) return result;
        line = next_line(input, at);
        if (line.empty()) return result;
        at += line.size();
        const std::string text = c_text(line);
        if (text.compare(0, 14, "Content-Length") == 0 && text.size() >= 14) {
            // The colon must follow the name directly: "Content-Length : 5" ends the reading as
            // incomplete.
            if (text.compare(0, 15, "Content-Length:") != 0 || text.size() < 15) return result;
            size_t p = 15;
            const auto value = decimal(text, p);
            if (!value) return result;
            // A later Content-Length replaces an earlier one, and a negative value means no body.
            length = *value;
        }
        if (line[0] == '\r' && line[1] == '\n') break;
    }
    if (length > kBodyLimit) return result;
    if (length > 0) {
        if (input.size() - at < static_cast<size_t>(length)) return result;
        at += static_cast<size_t>(length);
    }
    result.complete = true;
    // Bytes after the declared body are left out.
    result.text = input.substr(0, at);
    return result;
}

std::optional<int64_t> model_status(const std::string& reply)
{
    const size_t end = reply.find("\r\n");
    if (end == std::string::npos || end > 255) return std::nullopt;
    const std::string line = c_text(reply.substr(0, end));
    if (line.compare(0, 4, "HTTP") != 0 || line.size() < 4) return std::nullopt;
    size_t at = 0;
    if (!word(line, at)) return std::nullopt;
    const auto code = decimal(line, at);
    // A further word must follow the number, but no blank is needed between them: "HTTP/1.0 200OK"
    // gives 200, while "HTTP/1.0 200" gives nothing.
    if (!code || !word(line, at)) return std::nullopt;
    if (*code < INT32_MIN || *code > INT32_MAX) return std::nullopt;
    return code;
}

}  // namespace kiv::fuzz
