// A blocking WebSocket client of kiv bridge for the tests (Boost.Beast):
// connects to 127.0.0.1, offers the protocol's subprotocol, and reads its
// messages one at a time, each within a bound.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <nlohmann/json.hpp>

namespace kiv::test {

struct WsMessage {
    bool text = false;
    std::string data;

    nlohmann::json json() const { return nlohmann::json::parse(data, nullptr, false); }
    // A binary message's fields: u8 opcode, u32 subscription, u64 timestamp, then the message.
    uint8_t opcode() const { return static_cast<uint8_t>(data.at(0)); }
    uint32_t subscription() const;
    uint64_t timestamp() const;
    std::string message() const { return data.substr(13); }
};

class WsClient {
public:
    explicit WsClient(int port, const std::string& offered = "foxglove.websocket.v1");

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& subprotocol() const { return subprotocol_; }

    void send(const nlohmann::json& message);
    void send_binary(const std::string& bytes);
    void subscribe(uint32_t id, uint32_t channel);
    void unsubscribe(uint32_t id);

    // The next message, or nothing when none came within `wait` or the
    // connection ended.
    std::optional<WsMessage> read(std::chrono::milliseconds wait = std::chrono::seconds(10));
    // Reads on to the next text message of that op (binary ones are
    // skipped); null when none came.
    nlohmann::json read_op(const std::string& op, std::chrono::milliseconds wait = std::chrono::seconds(10));
    // Reads on to the next data message of that subscription.
    std::optional<WsMessage> read_data(uint32_t subscription,
                                       std::chrono::milliseconds wait = std::chrono::seconds(10));

private:
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{io_};
    std::string error_, subprotocol_;
};

// The id of the advertised channel of `topic`, or 0 (no channel has id 0).
uint32_t channel_id(const nlohmann::json& advertise, const std::string& topic);

}  // namespace kiv::test
