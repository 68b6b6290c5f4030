// The device's reader of command-port requests. It takes bytes as they come
// and says whether it needs more, has a complete request, or has refused it;
// it never consumes a byte past the end of the request, so the caller can
// tell a body longer than its Content-Length.
//
// What it refuses is what the host library never sends: lines not ended by
// CR LF, a malformed request line, versions other than HTTP/1.0 and HTTP/1.1,
// malformed header lines, a Content-Length that is not a decimal number or is
// given twice with different values, chunked bodies, and a body whose
// Content-Type is not application/json.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kiv::sim {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method;
    std::string target;  // path and query, as sent
    std::string version;
    std::vector<HttpHeader> headers;
    std::string body;
    bool has_content_length = false;

    // First header of that name (letter case ignored), or null.
    const std::string* header(const std::string& name) const;
    std::string path() const;   // target up to '?'
    std::string query() const;  // after '?', empty when none
};

struct HttpLimits {
    size_t max_line = 8192;
    size_t max_headers = 100;
    size_t max_body = 16u * 1024u * 1024u;
};

class HttpRequestParser {
public:
    enum class Status { NeedMore, Complete, Error };

    explicit HttpRequestParser(HttpLimits limits = {});

    // Consumes bytes of the request; returns how many were taken. Stops at the
    // end of the request or at the first fault.
    size_t feed(const char* data, size_t size);

    Status status() const { return status_; }
    const std::string& error() const { return error_; }
    bool head_complete() const { return state_ == State::Body || state_ == State::Done; }
    // The head asked for "Expect: 100-continue" and the body has not begun.
    bool wants_continue() const;
    const HttpRequest& request() const { return request_; }
    // What has been read so far, for logs: the request line or its start.
    std::string first_line() const;

private:
    enum class State { RequestLine, Headers, Body, Done };

    void fail(const std::string& reason);
    void take_line(const std::string& line);
    void parse_request_line(const std::string& line);
    void parse_header_line(const std::string& line);
    void finish_head();

    HttpLimits limits_;
    State state_ = State::RequestLine;
    Status status_ = Status::NeedMore;
    std::string error_;
    std::string line_;
    size_t content_length_ = 0;
    HttpRequest request_;
};

}  // namespace kiv::sim
