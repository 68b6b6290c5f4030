/*
 * Builds the whole, uncached JSON reply used for errors; `stream` stays empty, so
 * HttpConnection::on_reply() writes it as an ordinary response.
 */
#include "http_exchange.h"

#include <nlohmann/json.hpp>

namespace kiv::cli::view {

HttpReply error_reply(unsigned status, const std::string& why)
{
    HttpReply reply;
    reply.response.result(status);
    reply.response.set(boost::beast::http::field::content_type, "application/json");
    reply.response.set(boost::beast::http::field::cache_control, "no-store");
    reply.response.body() = nlohmann::json{{"error", why}}.dump();
    return reply;
}

}  // namespace kiv::cli::view
