// An asynchronous HTTP/1.1 server on one thread: it accepts, reads each
// request within HttpLimits, passes it through the guard (http_guard.h) to
// a handler, and writes the reply or runs it as a stream. No client holds a
// thread, whatever it does; stop() ends everything at once.
#pragma once

#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http_exchange.h"
#include "http_limits.h"

namespace kiv::cli::view {

class HttpServer {
public:
    explicit HttpServer(HttpHandler handler, HttpLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds to host:port (port 0 picks a free one); false when it cannot.
    bool bind(const std::string& host, int port);
    int port() const { return port_; }
    // Serves on the calling thread until stop().
    void serve();
    // From any thread: serve() returns at once; connections close when the
    // server is destroyed.
    void stop();

private:
    void accept();
    void accept_later();

    const HttpHandler handler_;
    const HttpLimits limits_;
    HttpTally tally_;
    // Declared after what connections refer to, so destroyed (with the
    // connections it still holds) before it.
    boost::asio::io_context io_{1};
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    boost::asio::steady_timer retry_{io_};
    int port_ = 0;
};

}  // namespace kiv::cli::view
