// The bridge's WebSocket server, on one thread: it accepts clients
// (bridge_session.h), advertises the topics of its TopicTable to each, keeps
// who subscribes to what, and hands every frame published to it, encoded
// once, to the clients that subscribed to it. A device channel is streamed
// only while one of its topics has a subscriber: the server says so through
// its StreamSwitch, on its own thread, when the first subscriber comes and
// when the last one goes.
//
// A frame that arrives while the server's thread is behind by more than a
// bounded number of frames is dropped there, counted: a slow bridge never
// slows the device's streams, and a slow client only loses its own
// messages (send_queue.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "bridge/bridge_topics.h"
#include "bridge/send_queue.h"

namespace kiv::cli::bridge {

class Session;

using StreamSwitch = std::function<void(int32_t device_channel, bool on)>;

struct ServerOptions {
    QueueLimits client_queue;
    // Origins besides the bridge's own address whose pages may connect
    // ("http://host:port" as a browser sends it).
    std::vector<std::string> allowed_origins;
    // Frames waiting for the server's thread beyond which new ones are dropped.
    size_t pending_frames = 256;
    // Clients served at once; more are refused (503) until one leaves.
    size_t max_clients = 32;
};

class BridgeServer {
public:
    BridgeServer(TopicTable topics, std::map<std::string, std::string> metadata, StreamSwitch stream_switch,
                 ServerOptions options = {});
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Binds to host:port (port 0 picks a free one); false when it cannot.
    bool bind(const std::string& host, int port);
    int port() const { return port_; }
    // Serves on the calling thread until stop().
    void serve();
    // From any thread.
    void stop();

    // From any thread (a stream's): one frame of a device channel.
    void publish(int32_t device_channel, const net_kiv_frame_info& info, const unsigned char* payload,
                 uint64_t host_time_unix_ns);
    // From any thread: a status message to every client (0 info, 1 warning, 2 error).
    void announce(int level, const std::string& message);

    // Messages lost so far: by slow clients, and by the server's own thread.
    uint64_t client_drops() const { return client_drops_.load(); }
    uint64_t bridge_drops() const { return bridge_drops_.load(); }
    size_t clients() const { return client_count_.load(); }

    // For sessions, on the server's thread.
    const ServerOptions& options() const { return options_; }
    const TopicTable& topics() const { return topics_; }
    std::string greeting_info() const;      // serverInfo
    std::string greeting_channels() const;  // advertise
    bool add_subscriber(uint32_t channel);
    void remove_subscriber(uint32_t channel);
    void opened(const std::shared_ptr<Session>& session);
    void ended(const std::shared_ptr<Session>& session, uint64_t dropped);

private:
    void accept();
    void deliver(const std::vector<Outgoing>& messages);

    const TopicTable topics_;
    const std::map<std::string, std::string> metadata_;
    const StreamSwitch stream_switch_;
    const ServerOptions options_;
    const std::string session_id_;
    // Subscribers per advertised channel (read by the streams' threads, so
    // that nobody's topic is encoded), and per device channel.
    std::map<uint32_t, std::atomic<int>> channel_subscribers_;
    std::map<int32_t, int> device_subscribers_;
    std::set<std::shared_ptr<Session>> sessions_;
    std::atomic<size_t> pending_{0};
    std::atomic<uint64_t> client_drops_{0}, bridge_drops_{0};
    std::atomic<size_t> client_count_{0};
    boost::asio::io_context io_{1};
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    int port_ = 0;
};

}  // namespace kiv::cli::bridge
