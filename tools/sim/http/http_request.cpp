/*
 * A strict, incremental HTTP request parser that accepts input in pieces of whatever size. feed
 * collects head bytes in line_ and passes each finished line to take_line, which moves the state
 * from request line to headers and then to the body or the end. Body bytes bypass the line buffer
 * and are counted against content_length_. Once the status is Complete or Error, feed consumes
 * nothing more, so the caller can detect surplus bytes by comparing the returned count with what
 * it passed in.
 */
#include "http/http_request.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace kiv::sim {
namespace {

bool equals_ignoring_case(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values, and a plain char may be negative for
               // bytes above 0x7f, hence the casts. The size test comes first because std::equal
               // reads as many characters from b as a has.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool is_token_char(unsigned char c)
{
    static const std::string kSeparators = "()<>@,;:\\\"/[]?={} \t";
    return c > 0x20 && c < 0x7f && kSeparators.find(static_cast<char>(c)) == std::string::npos;
}

std::string trim_blanks(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// The media type of a Content-Type value, without parameters, lower case.
std::string media_type(const std::string& value)
{
    // Without a ';' find returns npos and substr keeps the whole value. "Application/JSON;
    // charset=utf-8" becomes "application/json".
    std::string type = trim_blanks(value.substr(0, value.find(';')));
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return type;
}

}  // namespace

// Returns the first match when a name is repeated. The pointer leads into the headers vector, so
// it holds only until another header is added.
const std::string* HttpRequest::header(const std::string& name) const
{
    for (const auto& entry : headers) {
        if (equals_ignoring_case(entry.name, name)) return &entry.value;
    }
    return nullptr;
}

std::string HttpRequest::path() const { return target.substr(0, target.find('?')); }

std::string HttpRequest::query() const
{
    size_t mark = target.find('?');
    return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

HttpRequestParser::HttpRequestParser(HttpLimits limits) : limits_(limits) {}

// True only between the end of the head and the first body byte. A host whose body arrives along
// with the head is not waiting, so it needs no interim reply.
bool HttpRequestParser::wants_continue() const
{
    if (state_ != State::Body || !request_.body.empty()) return false;
    const std::string* expect = request_.header("Expect");
    return expect && equals_ignoring_case(trim_blanks(*expect), "100-continue");
}

std::string HttpRequestParser::first_line() const
{
    if (!request_.method.empty()) return request_.method + " " + request_.target + " " + request_.version;
    return line_.substr(0, 120);
}

void HttpRequestParser::fail(const std::string& reason)
{
    // The first reason is kept, as it names the actual cause.
    if (status_ == Status::Error) return;
    status_ = Status::Error;
    error_ = reason;
}

size_t HttpRequestParser::feed(const char* data, size_t size)
{
    size_t used = 0;
    while (used < size && status_ == Status::NeedMore) {
        if (state_ == State::Body) {
            // Takes no more than the body still lacks: with 10 announced, 4 stored and 9 offered,
            // it takes 6 and leaves 3 unused for the caller to notice.
            size_t take = std::min(size - used, content_length_ - request_.body.size());
            request_.body.append(data + used, take);
            used += take;
            if (request_.body.size() == content_length_) {
                state_ = State::Done;
                status_ = Status::Complete;
            }
            continue;
        }
        char c = data[used++];
        if (c == '\n') {
            // The CR is stored like an ordinary byte and checked only when the LF comes, so a CR
            // LF pair split over two calls works.
            if (line_.empty() || line_.back() != '\r') {
                fail("line ended by LF without CR");
                break;
            }
            line_.pop_back();
            std::string line;
            // The swap empties line_ for the next line before this one is parsed.
            line.swap(line_);
            take_line(line);
            continue;
        }
        // A CR is legal only directly before LF, so a further byte after a stored CR is an error.
        if (!line_.empty() && line_.back() == '\r') {
            fail("CR not followed by LF");
            break;
        }
        // Tested before the byte is added, so line_ stays within max_line however much a host
        // sends. The CR counts towards the limit, the LF does not.
        if (line_.size() >= limits_.max_line) {
            fail("line longer than " + std::to_string(limits_.max_line) + " bytes");
            break;
        }
        line_.push_back(c);
    }
    return used;
}

void HttpRequestParser::take_line(const std::string& line)
{
    if (state_ == State::RequestLine) {
        parse_request_line(line);
    } else if (line.empty()) {
        // An empty line after the request line ends the head.
        finish_head();
    } else {
        parse_header_line(line);
    }
}

void HttpRequestParser::parse_request_line(const std::string& line)
{
    if (line.empty()) return fail("empty line before the request line");
    // "GET /Stream?Channel=2 HTTP/1.0" has blanks at 3 and 21, so the target is the 17 bytes from
    // 4 to 20. A third blank anywhere is an error, which also rules out doubled ones.
    size_t first = line.find(' ');
    size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos) {
        return fail("request line is not method, target and version separated by single blanks");
    }
    request_.method = line.substr(0, first);
    request_.target = line.substr(first + 1, second - first - 1);
    request_.version = line.substr(second + 1);
    if (request_.method.empty() ||
        !std::all_of(request_.method.begin(), request_.method.end(), [](unsigned char c) { return std::isupper(c); })) {
        return fail("malformed method");
    }
    if (request_.target.empty() || request_.target[0] != '/') return fail("target does not begin with '/'");
    for (unsigned char c : request_.target) {
        // Bytes from 0x80 up are let through, so the target may hold text that is not ASCII.
        if (c < 0x21 || c == 0x7f) return fail("control byte in the target");
    }
    if (request_.version != "HTTP/1.0" && request_.version != "HTTP/1.1") {
        return fail("unsupported version " + request_.version);
    }
    state_ = State::Headers;
}

void HttpRequestParser::parse_header_line(const std::string& line)
{
    if (request_.headers.size() >= limits_.max_headers) return fail("too many header lines");
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return fail("header line without a name and a colon");
    std::string name = line.substr(0, colon);
    // A blank is not a token character, so "Name : value" is refused, as is a continuation line
    // that begins with a blank.
    if (!std::all_of(name.begin(), name.end(), is_token_char)) return fail("malformed header name '" + name + "'");
    std::string value = trim_blanks(line.substr(colon + 1));
    if (equals_ignoring_case(name, "Content-Length")) {
        // At most ten digits are let through, so stoull can neither throw nor overflow. Signs are
        // refused because they are not digits.
        if (value.empty() || value.size() > 10 ||
            !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); })) {
            return fail("Content-Length is not a decimal number");
        }
        uint64_t length = std::stoull(value);
        // A repeated line is fine if it gives the same length. The flag is needed because
        // content_length_ alone cannot tell "0" from no line at all, and 0 followed by 5 must
        // fail.
        if (request_.has_content_length && length != content_length_) return fail("two different Content-Length lines");
        if (length > limits_.max_body) return fail("Content-Length above " + std::to_string(limits_.max_body));
        request_.has_content_length = true;
        content_length_ = static_cast<size_t>(length);
    } else if (equals_ignoring_case(name, "Transfer-Encoding")) {
        // A chunked body carries its own framing, which feed does not read, so it could not find
        // the end of the request.
        return fail("Transfer-Encoding is not supported");
    }
    request_.headers.push_back({name, value});
}

void HttpRequestParser::finish_head()
{
    // Only a request with a body must state its type. With a length of 0 or none the request is
    // complete here, and bytes that follow stay unconsumed.
    if (content_length_ > 0) {
        const std::string* type = request_.header("Content-Type");
        if (!type) return fail("body without a Content-Type line");
        if (media_type(*type) != "application/json") return fail("body with Content-Type " + *type);
        state_ = State::Body;
        return;
    }
    state_ = State::Done;
    status_ = Status::Complete;
}

}  // namespace kiv::sim
