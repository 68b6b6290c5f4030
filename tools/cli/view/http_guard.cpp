/*
 * Decides from the header alone whether a request goes on, and stamps the protective headers on
 * responses. refuse_request() first rules out repeated headers, so that the single values it then
 * reads are the only ones, and goes on to Host, Origin and, for a POST, Content-Type; the first
 * failed check gives the answer. HttpConnection calls it before reading a body, and calls
 * add_guard_headers() for plain and stream replies alike.
 */
#include "http_guard.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace kiv::cli::view {

namespace http = boost::beast::http;

namespace {

// The page loads its own files only, draws images from fetched bytes, and
// may be framed by no one.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

std::string trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

bool host_is_address(const std::string& host)
{
    const std::string name = host.substr(0, host.rfind(':'));
    in_addr address{};
    return name == "localhost" || ::inet_pton(AF_INET, name.c_str(), &address) == 1;
}

}  // namespace

bool is_json_media_type(const std::string& content_type)
{
    std::string type = trimmed(std::string_view(content_type).substr(0, content_type.find(';')));
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    return type == "application/json";
}

std::optional<Refusal> refuse_request(const HttpRequest& request)
{
    // With two of a header, two parts of a program may each read another.
    if (request.count(http::field::host) != 1) return Refusal{400, "a request takes exactly one Host header"};
    for (http::field once : {http::field::origin, http::field::content_type})
        if (request.count(once) > 1)
            return Refusal{403, "a repeated " + std::string(http::to_string(once)) + " header is refused"};

    const std::string host(request[http::field::host]);
    if (!host_is_address(host)) return Refusal{403, "Host must be an IPv4 address or localhost"};
    if (request.count(http::field::origin) && request[http::field::origin] != "http://" + host)
        return Refusal{403, "requests from another origin are refused"};
    if (request.method() == http::verb::post && !is_json_media_type(std::string(request[http::field::content_type])))
        return Refusal{403, "a POST takes a body of Content-Type application/json"};
    return std::nullopt;
}

void add_guard_headers(HttpResponse& response)
{
    response.set(http::field::x_frame_options, "DENY");
    response.set("Content-Security-Policy", kContentSecurityPolicy);
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
}

}  // namespace kiv::cli::view
