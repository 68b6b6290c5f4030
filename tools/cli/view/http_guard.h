// The checks every request passes before a route sees it, and the headers
// every response carries, against pages of other sites that use the user's
// browser to reach the viewer: by DNS rebinding (a Host that is a name), by
// a cross-origin request (an Origin other than this server), by a simple
// form POST (a body that is not JSON; JSON from another origin needs a
// preflight, which this server never grants), or by framing the page
// (click-jacking).
#pragma once

#include <optional>
#include <string>

#include "http_exchange.h"

namespace kiv::cli::view {

struct Refusal {
    unsigned status;
    std::string why;
};

// Why the request is refused (400 for a malformed one, 403 for one from
// elsewhere), or nothing.
std::optional<Refusal> refuse_request(const HttpRequest& request);

// True when the Content-Type value names application/json, in any case,
// with or without parameters ("application/json; charset=utf-8").
bool is_json_media_type(const std::string& content_type);

// Frame and content-security headers, on every response.
void add_guard_headers(HttpResponse& response);

}  // namespace kiv::cli::view
