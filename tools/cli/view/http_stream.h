// A response that goes on: its head, then whatever its StreamSource has,
// as it comes, until the source ends, the client closes, or the client
// falls behind (a write not taken within HttpLimits::write, or more than
// HttpLimits::stream_backlog_bytes waiting), which drops it. It holds no
// thread; what it has not yet written is all the memory it keeps.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http_exchange.h"
#include "http_limits.h"

namespace kiv::cli::view {

class HttpStream : public std::enable_shared_from_this<HttpStream> {
public:
    HttpStream(boost::asio::ip::tcp::socket socket, std::shared_ptr<StreamSource> source, std::string head,
               const HttpLimits& limits, HttpTally& tally, Counted connection);
    ~HttpStream();
    void start();

private:
    void watch_client();
    void tick();
    void pull(bool tick);
    void write_more();
    void close();

    boost::asio::ip::tcp::socket socket_;
    std::shared_ptr<StreamSource> source_;
    const HttpLimits& limits_;
    std::string waiting_;  // not yet handed to the socket
    std::string sending_;  // being written
    bool ended_ = false;
    bool closed_ = false;
    bool wrote_since_tick_ = false;
    boost::asio::steady_timer write_deadline_;
    boost::asio::steady_timer ticker_;
    std::shared_ptr<std::atomic<bool>> wake_pending_ = std::make_shared<std::atomic<bool>>(false);
    std::array<char, 512> discard_{};
    Counted connection_;
    Counted stream_;
};

}  // namespace kiv::cli::view
