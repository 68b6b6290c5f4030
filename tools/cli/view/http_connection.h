// One client connection of HttpServer: requests read one after another
// within HttpLimits, each checked, handed to the handler and answered; a
// stream reply hands the socket over to an HttpStream. Errors in a request
// are answered (400, 408, 413, 414, 431, the guard's 403) and end the
// connection.
#pragma once

#include <array>
#include <memory>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/parser.hpp>

#include "http_exchange.h"
#include "http_guard.h"
#include "http_limits.h"

namespace kiv::cli::view {

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(boost::asio::ip::tcp::socket socket, const HttpHandler& handler, const HttpLimits& limits,
                   HttpTally& tally);
    void start() { await_request(); }

private:
    using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

    void arm(std::chrono::milliseconds time);
    void await_request();
    void read_header();
    void on_header(boost::system::error_code ec);
    void read_body();
    void on_body(boost::system::error_code ec);
    void dispatch();
    void on_reply(HttpReply reply);
    void write(HttpResponse response);
    // Answers {"error": why} and closes, reading on meanwhile so that the
    // client can take the answer.
    void fail(unsigned status, const std::string& why);
    void fail_read(boost::system::error_code ec);
    void linger();
    void drain(size_t left);
    void close();
    std::optional<Refusal> oversized() const;

    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer deadline_;
    bool timed_out_ = false;
    boost::beast::flat_buffer buffer_;
    std::optional<Parser> parser_;
    std::shared_ptr<HttpResponse> response_;
    std::array<char, 4096> discard_{};
    bool keep_alive_ = false;
    const HttpHandler& handler_;
    const HttpLimits& limits_;
    HttpTally& tally_;
    Counted open_;
};

}  // namespace kiv::cli::view
