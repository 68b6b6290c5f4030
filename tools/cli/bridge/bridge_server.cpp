/*
 * Accepts clients, counts subscribers and spreads encoded frames, with the io_context as the
 * meeting point of the threads. Stream threads encode in publish() and post the result; the thread
 * in serve() delivers it and alone touches the sessions and the per-device counts. Only atomics
 * are shared directly. bind() comes before serve(), and stop() ends the loop through a posted
 * handler.
 */
#include "bridge/bridge_server.h"

#include <chrono>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>

#include "bridge/bridge_session.h"

namespace kiv::cli::bridge {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

std::string new_session_id() { return std::to_string(std::chrono::system_clock::now().time_since_epoch().count()); }

}  // namespace

BridgeServer::BridgeServer(TopicTable topics, std::map<std::string, std::string> metadata, StreamSwitch stream_switch,
                           ServerOptions options)
    : topics_(std::move(topics)),
      metadata_(std::move(metadata)),
      stream_switch_(std::move(stream_switch)),
      options_(std::move(options)),
      session_id_(new_session_id())
{
    // Every key is inserted here and none later, so stream threads can look up entries without a
    // lock while only the atomic counts change.
    for (const Channel& channel : topics_.channels()) channel_subscribers_[channel.id] = 0;
}

// serve() has returned by now (its thread is joined first); the sessions
// still held go before the io_context their sockets belong to.
BridgeServer::~BridgeServer()
{
    stop();
    sessions_.clear();
}

bool BridgeServer::bind(const std::string& host, int port)
{
    boost::system::error_code error;
    // Takes a dotted IPv4 address only; a name such as "localhost" is not resolved and makes
    // bind() return false.
    const asio::ip::address_v4 address = asio::ip::make_address_v4(host, error);
    if (error) return false;
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    acceptor_.open(endpoint.protocol(), error);
    if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) return false;
    // Read back from the socket, because with port 0 the system has chosen the number.
    port_ = acceptor_.local_endpoint().port();
    // Only registers the first accept; its handler runs once serve() does. This pending work also
    // keeps run() from returning at once.
    accept();
    return true;
}

void BridgeServer::serve() { io_.run(); }

void BridgeServer::stop()
{
    // Posted because the acceptor and the sessions belong to the server's thread. The loop below
    // walks a copy of the set, as erasing from the set being walked would invalidate its iterator.
    asio::post(io_, [this] {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        // Each session's close() removes it from the set.
        for (const std::shared_ptr<Session>& session : std::set<std::shared_ptr<Session>>(sessions_)) session->close();
        io_.stop();
    });
}

void BridgeServer::accept()
{
    acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (!error) {
            // Turns off Nagle's algorithm, so small messages are not held back to be merged. A
            // failure here is ignored.
            socket.set_option(tcp::no_delay(true), error);
            std::make_shared<Session>(std::move(socket), *this, options_.client_queue)->start();
        }
        // One accept is outstanding at a time, so each handler starts the next, also after a
        // failed accept.
        accept();
    });
}

std::string BridgeServer::greeting_info() const { return server_info("kiv bridge", metadata_, session_id_); }

std::string BridgeServer::greeting_channels() const { return advertise(topics_.channels()); }

bool BridgeServer::add_subscriber(uint32_t channel)
{
    if (!topics_.advertises(channel)) return false;
    ++channel_subscribers_.at(channel);
    const std::optional<int32_t> device_channel = topics_.device_channel(channel);
    // Several topics can share a device channel. With two subscriptions to its topics the count
    // goes 0, 1, 2 and the switch is called only on the step from 0; removing both calls it again
    // only on reaching 0.
    if (device_channel && device_subscribers_[*device_channel]++ == 0) stream_switch_(*device_channel, true);
    return true;
}

void BridgeServer::remove_subscriber(uint32_t channel)
{
    if (!topics_.advertises(channel)) return;
    // Each call must match an add_subscriber() that returned true, or the counts fall below the
    // real number.
    --channel_subscribers_.at(channel);
    const std::optional<int32_t> device_channel = topics_.device_channel(channel);
    if (device_channel && --device_subscribers_[*device_channel] == 0) stream_switch_(*device_channel, false);
}

void BridgeServer::opened(const std::shared_ptr<Session>& session)
{
    sessions_.insert(session);
    client_count_ = sessions_.size();
}

void BridgeServer::ended(const std::shared_ptr<Session>& session, uint64_t dropped)
{
    sessions_.erase(session);
    client_count_ = sessions_.size();
    client_drops_ += dropped;
}

void BridgeServer::publish(int32_t device_channel, const net_kiv_frame_info& info, const unsigned char* payload,
                           uint64_t host_time_unix_ns)
{
    // Asked on the stream's thread before encoding, so a topic without subscribers costs no
    // encoding.
    const auto wanted = [this](uint32_t channel) { return channel_subscribers_.at(channel).load() > 0; };
    std::vector<Outgoing> messages = topics_.encode(device_channel, info, payload, host_time_unix_ns, wanted);
    if (messages.empty()) return;
    // fetch_add() returns the count before this frame: with a limit of 256, a frame that finds 255
    // waiting is posted and one that finds 256 takes its increment back and is dropped.
    if (pending_.fetch_add(1) >= options_.pending_frames) {
        --pending_;
        ++bridge_drops_;
        return;
    }
    asio::post(io_, [this, messages = std::move(messages)] {
        // Given back before delivery, so the limit counts frames that wait, not the one being
        // handed out.
        --pending_;
        deliver(messages);
    });
}

void BridgeServer::deliver(const std::vector<Outgoing>& messages)
{
    for (const std::shared_ptr<Session>& session : sessions_)
        for (const Outgoing& message : messages) session->deliver(message);
}

void BridgeServer::announce(int level, const std::string& message)
{
    // The text is built once, on the caller's thread, and the handler owns it until every session
    // has been given it.
    asio::post(io_, [this, text = status(level, message)] {
        for (const std::shared_ptr<Session>& session : sessions_) session->send_text(text);
    });
}

}  // namespace kiv::cli::bridge
