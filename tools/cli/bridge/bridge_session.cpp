/*
 * Carries one client's TCP socket from HTTP upgrade to the end of its WebSocket as a chain of
 * asynchronous steps. start() reads the request, on_request() either refuses it or accepts the
 * handshake, and on_accepted() greets the client and starts the loop between read_message() and
 * on_message(). Replies and channel data meet in queue_, from which write_next() sends one message
 * at a time. Each pending operation's handler holds a shared_ptr to the session, which keeps it
 * alive until that operation completes. Errors lead to end(), which gives back the subscriptions
 * and tells the server once.
 */
#include "bridge/bridge_session.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "bridge/bridge_server.h"
#include "view/http_guard.h"

namespace kiv::cli::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// Covers the request's read and also a refusal's write, since only an accepted request lifts the
// deadline.
constexpr auto kUpgradeTime = std::chrono::seconds(10);
constexpr size_t kUpgradeHeaderLimit = 8 * 1024;
constexpr size_t kClientMessageLimit = 64 * 1024;

// A page of an allowed origin is checked as the bridge's own would be.
std::optional<view::Refusal> refuse_upgrade(const view::HttpRequest& request,
                                            const std::vector<std::string>& allowed_origins)
{
    // Exactly one Origin header must match an allowed origin, character for character. A repeated
    // header falls through to the full check with its origins still in place.
    if (request.count(http::field::origin) == 1) {
        const std::string origin(request[http::field::origin]);
        if (std::find(allowed_origins.begin(), allowed_origins.end(), origin) != allowed_origins.end()) {
            // The header is removed from a copy, so the other checks of refuse_request() still
            // apply and the real request reaches the handshake unchanged.
            view::HttpRequest without_origin = request;
            without_origin.erase(http::field::origin);
            return view::refuse_request(without_origin);
        }
    }
    return view::refuse_request(request);
}

}  // namespace

Session::Session(asio::ip::tcp::socket socket, BridgeServer& server, QueueLimits limits)
    : server_(server), ws_(std::move(socket)), queue_(limits)
{}

void Session::start()
{
    // The parser is a member because the read outlives this call, and on_request() takes the
    // request from it.
    parser_.emplace();
    parser_->header_limit(kUpgradeHeaderLimit);
    // An upgrade request has no body, so one that announces a body fails the read and the session
    // ends without an answer.
    parser_->body_limit(0);
    beast::get_lowest_layer(ws_).expires_after(kUpgradeTime);
    http::async_read(ws_.next_layer(), buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, size_t) { self->on_request(error); });
}

// Each refusal returns before async_accept(), so a request gets either one plain HTTP answer or
// the handshake. Only an oversized header is answered among the read errors; after the others
// there is no complete request to reply to.
void Session::on_request(beast::error_code error)
{
    if (error == http::error::header_limit) return refuse(431, "the upgrade request's header is too large");
    if (error) return end();
    const view::HttpRequest& request = parser_->get();
    if (!websocket::is_upgrade(request))
        return refuse(426, "kiv bridge speaks WebSocket (subprotocol " + std::string(kSubprotocol) + ") only");
    if (std::optional<view::Refusal> refusal = refuse_upgrade(request, server_.options().allowed_origins))
        return refuse(refusal->status, refusal->why);
    if (!offers_subprotocol(std::string(request[http::field::sec_websocket_protocol])))
        return refuse(400, "the client must offer the subprotocol " + std::string(kSubprotocol));
    if (server_.clients() >= server_.options().max_clients)
        return refuse(503, "kiv bridge serves " + std::to_string(server_.options().max_clients) +
                               " clients at most; try again when one has left");

    // The WebSocket stream brings its own timeouts, set on the next line. The TCP stream's
    // deadline has to go first, or it would cut off a healthy connection ten seconds after
    // start().
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
        response.set(http::field::sec_websocket_protocol, kSubprotocol);
        response.set(http::field::server, "kiv bridge");
    }));
    ws_.read_message_max(kClientMessageLimit);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) { self->on_accepted(error); });
}

// Answers over plain HTTP, as the handshake has not taken place, then closes. open_ is still false
// here, so end() does not report the session to the server.
void Session::refuse(unsigned status, const std::string& why)
{
    // The write refers to the response until it completes, so the handler shares its ownership.
    // The 11 means HTTP/1.1.
    auto response = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->set(http::field::connection, "close");
    response->body() = why + "\n";
    response->prepare_payload();
    http::async_write(ws_.next_layer(), *response, [self = shared_from_this(), response](beast::error_code, size_t) {
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        self->end();
    });
}

void Session::on_accepted(beast::error_code error)
{
    if (error) return end();
    // Must come before the greetings, because send_text() discards whatever it gets while open_ is
    // false.
    open_ = true;
    buffer_.clear();
    server_.opened(shared_from_this());
    send_text(server_.greeting_info());
    send_text(server_.greeting_channels());
    read_message();
}

void Session::read_message()
{
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, size_t) { self->on_message(error); });
}

void Session::on_message(beast::error_code error)
{
    if (error) return end();
    if (ws_.got_text())
        handle_text(beast::buffers_to_string(buffer_.data()));
    else
        send_text(status(2, "kiv bridge takes no binary messages (it advertises no client channels)"));
    // async_read() appends to the buffer, so without this the next message would arrive glued to
    // the end of this one.
    buffer_.consume(buffer_.size());
    if (open_) read_message();
}

void Session::handle_text(const std::string& text)
{
    const ClientMessage message = parse_client_message(text);
    if (const auto* subscribe = std::get_if<Subscribe>(&message)) {
        // Entries are taken one by one: a rejected one gets its own status message and the rest
        // still take effect.
        for (const Subscription& subscription : subscribe->subscriptions)
            this->subscribe(subscription.id, subscription.channel);
    } else if (const auto* unsubscribe = std::get_if<Unsubscribe>(&message)) {
        for (uint32_t id : unsubscribe->ids) this->unsubscribe(id);
    } else {
        send_text(status(1, std::get<Unreadable>(message).why));
    }
}

// Each entry of subscriptions_ stands for one successful add_subscriber(), which unsubscribe() or
// end() pays back with one remove_subscriber(). The id is therefore checked first: a second
// request for id 7 is refused before it can add a subscriber that no entry would release.
void Session::subscribe(uint32_t id, uint32_t channel)
{
    if (subscriptions_.count(id))
        return send_text(status(2, "subscription " + std::to_string(id) + " is already in use"));
    if (!server_.add_subscriber(channel))
        return send_text(status(2, "no channel " + std::to_string(channel) + " is advertised"));
    subscriptions_[id] = channel;
    // Goes only to the new subscription. deliver() would repeat it to the client's other
    // subscriptions to the same channel.
    if (const Outgoing* latched = server_.topics().latched(channel)) {
        queue_.push_data(id, latched->timestamp_ns, latched->bytes);
        write_next();
    }
}

// Data already queued under the id is not withdrawn, so a client may still receive some of it
// after this.
void Session::unsubscribe(uint32_t id)
{
    const auto found = subscriptions_.find(id);
    if (found == subscriptions_.end()) return send_text(status(1, "no subscription " + std::to_string(id) + " to end"));
    server_.remove_subscriber(found->second);
    subscriptions_.erase(found);
}

void Session::send_text(std::string text)
{
    if (!open_) return;
    queue_.push_text(std::move(text));
    write_next();
}

void Session::deliver(const Outgoing& message)
{
    if (!open_) return;
    // With subscriptions 1 and 2 both on channel 5, a message of channel 5 is queued twice under
    // different ids, and both entries share the same bytes.
    for (const auto& [id, channel] : subscriptions_)
        if (channel == message.channel) queue_.push_data(id, message.timestamp_ns, message.bytes);
    write_next();
}

// Can be called after any push: next() returns null while a message is out, so two writes never
// overlap, as the stream requires. The completion handler releases the sent message first and then
// calls back here, which drains the queue without further pushes.
void Session::write_next()
{
    const QueuedMessage* message = queue_.next();
    if (!message) return;
    auto done = [self = shared_from_this()](beast::error_code error, size_t) {
        self->queue_.sent();
        if (error) return self->end();
        self->write_next();
    };
    if (message->text) {
        ws_.text(true);
        ws_.async_write(asio::buffer(message->control), std::move(done));
    } else {
        ws_.binary(true);
        // Header and payload go out as one WebSocket message without being joined in memory. The
        // array may be local, since the buffers only point at bytes that the queue holds until
        // sent().
        const std::array<asio::const_buffer, 2> parts{asio::buffer(message->head), asio::buffer(*message->data)};
        ws_.async_write(parts, std::move(done));
    }
}

// Closing the socket makes pending operations complete with an error. Their handlers call end()
// again, which then returns at once.
void Session::close()
{
    if (ended_) return;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    end();
}

void Session::end()
{
    if (ended_) return;
    // Set before the server is called, so a call that comes back into the session finds it already
    // ended.
    ended_ = true;
    const bool was_open = open_;
    open_ = false;
    for (const auto& [id, channel] : subscriptions_) server_.remove_subscriber(channel);
    subscriptions_.clear();
    if (was_open) server_.ended(shared_from_this(), queue_.dropped());
}

}  // namespace kiv::cli::bridge
