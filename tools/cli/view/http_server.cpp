/*
 * Accepts connections on one io_context and starts an HttpConnection for each one under the limit.
 * bind() leaves the first accept pending, which gives serve() work to run on; without it run()
 * would return at once. From then on either one accept or one retry timer is pending.
 */
#include "http_server.h"

#include <boost/asio/ip/address_v4.hpp>

#include "http_connection.h"

namespace kiv::cli::view {

namespace asio = boost::asio;
using asio::ip::tcp;

HttpServer::HttpServer(HttpHandler handler, HttpLimits limits) : handler_(std::move(handler)), limits_(limits) {}

// stop() does not wait for serve() to return, so a thread in serve() must be joined before
// destruction.
HttpServer::~HttpServer() { stop(); }

bool HttpServer::bind(const std::string& host, int port)
{
    boost::system::error_code ec;
    const asio::ip::address_v4 address = asio::ip::make_address_v4(host, ec);
    // The range is checked before the cast, which would turn 70000 into 4464.
    if (ec || port < 0 || port > 65535) return false;
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        acceptor_.close(ec);
        return false;
    }
    port_ = acceptor_.local_endpoint(ec).port();
    accept();
    return !ec;
}

void HttpServer::serve() { io_.run(); }

void HttpServer::stop() { io_.stop(); }

void HttpServer::accept()
{
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        // Out of descriptors, say: try again shortly rather than spin.
        if (ec) return accept_later();
        // Past the limit the socket is simply destroyed when this handler returns, and accepting
        // goes on.
        if (tally_.connections < limits_.connections)
            std::make_shared<HttpConnection>(std::move(socket), handler_, limits_, tally_)->start();
        accept();
    });
}

void HttpServer::accept_later()
{
    retry_.expires_after(std::chrono::milliseconds(100));
    retry_.async_wait([this](boost::system::error_code ec) {
        if (!ec) accept();
    });
}

}  // namespace kiv::cli::view
