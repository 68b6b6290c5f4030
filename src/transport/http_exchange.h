// One HTTP/1.0 exchange per request on the device's command port.
//
// Texts are growable byte strings: a callee appends and never clears.
#pragma once

#include <cstdint>
#include <string>

#include "transport/endpoint.h"
#include "transport/status.h"

namespace kiv::transport {

class CCommonSocket;

// The status of a reply that the device accepted.
constexpr int32_t kStatusOk = 200;

// Bounds of one exchange beyond the per-wait socket time-out.
constexpr int32_t kExchangeDeadlineMs = 10000;
constexpr int kMaxHeaderLines = 100;
constexpr int32_t kMaxContentLength = 16 * 1024 * 1024;
constexpr int32_t kLineBufferSize = 256;

// Appends "GET "/"PUT " (method 0 / other), the path, " HTTP/1.0\r\n", the two
// JSON header lines when a body of length > 0 is given, the empty line and
// the body. MissingPath, appending nothing, without path.
Status http_build_request(std::string& request, int32_t method, const char* path, const char* body, int32_t length);

// Connects to the endpoint, sends the request, reads the reply into `reply`
// and stores the status code of its first line in `code`. Ok for any code;
// else why connecting, sending or reading failed (code untouched), or
// BadStatusLine when the first line is not an acceptable status line.
Status http_exchange(const Endpoint& device, const std::string& request, std::string& reply, int32_t& code);

// Reads one line ending in CR LF into `buffer` (zeroed first, NUL after the
// line) and stores its length with CR LF in `length`. ReceiveFailed when a
// byte cannot be received; BadLineBuffer for a bad buffer or capacity;
// LineTooLong when no CR LF came within `capacity` bytes.
Status http_read_line(CCommonSocket& socket, char* buffer, int32_t capacity, int32_t& length);

// Reads status line, header lines and a body of Content-Length bytes into
// `reply`. Ok when read to its end; else why not.
Status http_read_reply(CCommonSocket& socket, std::string& reply);

// Stores the status code of the reply's first line in `code`; BadStatusLine
// when it is not "HTTP..." followed by version, code and reason phrase.
Status http_parse_status(const std::string& reply, int32_t& code);

// Appends everything after the first "\r\n\r\n" to `body`. NoBody, appending
// nothing, when there is no empty line or nothing follows it.
Status http_get_body(const std::string& reply, std::string& body);

}  // namespace kiv::transport
