// One HTTP/1.0 exchange per request on the device's command port.
//
// Texts are growable byte strings: a callee appends and never clears.
#pragma once

#include <cstdint>
#include <string>

#include "kiv_handle.h"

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
// the body. The length of the request text after appending; -1 without path.
int32_t http_build_request(std::string& request, int32_t method, const char* path, const char* body, int32_t length);

// Connects to the handle's ip and command_port, sends the request, reads the
// reply into `reply`. The status code; 0 when connecting, sending or reading
// failed; -1 without handle or when the status line is not acceptable.
int32_t http_exchange(const net_kiv_handle* handle, const std::string& request, std::string& reply);

// Reads one line ending in CR LF into `buffer` (zeroed first, NUL after the
// line). The line length with CR LF; 0 when a byte cannot be received; -1 for
// a bad buffer or capacity or when no CR LF came within `capacity` bytes.
int32_t http_read_line(CCommonSocket& socket, char* buffer, int32_t capacity);

// Reads status line, header lines and a body of Content-Length bytes into
// `reply`. 1 when read to its end; -1 otherwise.
int32_t http_read_reply(CCommonSocket& socket, std::string& reply);

// The status code of the reply's first line; -1 when it is not "HTTP..."
// followed by version, code and reason phrase.
int32_t http_parse_status(const std::string& reply);

// Appends everything after the first "\r\n\r\n" to `body`. The body text's
// length; 0 when there is no empty line or nothing follows it.
int32_t http_get_body(const std::string& reply, std::string& body);

}  // namespace kiv::transport
