// One client of the bridge: its HTTP upgrade (checked as kiv view checks
// its requests, and offering the protocol's subprotocol), then its text
// messages (subscribe, unsubscribe) and what goes out to it through its own
// bounded queue (send_queue.h). Everything runs on the server's thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "bridge/send_queue.h"

namespace kiv::cli::bridge {

class BridgeServer;

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(boost::asio::ip::tcp::socket socket, BridgeServer& server, QueueLimits limits);

    void start();
    void send_text(std::string text);
    // The message, once per subscription of this client to its channel.
    void deliver(const Outgoing& message);
    // Ends the connection; the server forgets the session.
    void close();

    uint64_t dropped() const { return queue_.dropped(); }

private:
    void on_request(boost::beast::error_code error);
    void refuse(unsigned status, const std::string& why);
    void on_accepted(boost::beast::error_code error);
    void read_message();
    void on_message(boost::beast::error_code error);
    void handle_text(const std::string& text);
    void subscribe(uint32_t id, uint32_t channel);
    void unsubscribe(uint32_t id);
    void write_next();
    void end();

    BridgeServer& server_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    std::map<uint32_t, uint32_t> subscriptions_;  // subscription id -> channel id
    SendQueue queue_;
    bool open_ = false;  // upgraded and not yet ended
    bool ended_ = false;
};

}  // namespace kiv::cli::bridge
