// The WebSocket protocol the field's live viewers speak (subprotocol
// "foxglove.websocket.v1"), as much of its version 1 as the bridge serves:
// the server's info and advertised channels as JSON text messages, the
// client's subscribe and unsubscribe, and each message as a binary frame
//
//   u8 opcode 0x01 | u32 subscription id | u64 timestamp ns | message bytes
//
// (numbers little-endian). Pure functions, no sockets.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace kiv::cli::bridge {

constexpr const char* kSubprotocol = "foxglove.websocket.v1";
constexpr size_t kMessageHeaderSize = 13;

// One advertised channel: a topic with its message encoding and schema.
struct Channel {
    uint32_t id = 0;
    std::string topic;
    std::string encoding;         // "cdr", or the raw frames' "kiv.frame"
    std::string schema_name;      // "sensor_msgs/msg/Imu", ...
    std::string schema;           // the definition's text; empty for raw frames
    std::string schema_encoding;  // "ros2msg"; empty for raw frames (left out)
};

std::string server_info(const std::string& name, const std::map<std::string, std::string>& metadata,
                        const std::string& session_id);
std::string advertise(const std::vector<Channel>& channels);
// level: 0 info, 1 warning, 2 error.
std::string status(int level, const std::string& message);

// The head of a binary message frame; the message's bytes follow it.
std::array<unsigned char, kMessageHeaderSize> message_header(uint32_t subscription, uint64_t timestamp_ns);

struct Subscription {
    uint32_t id = 0;
    uint32_t channel = 0;
};
struct Subscribe {
    std::vector<Subscription> subscriptions;
};
struct Unsubscribe {
    std::vector<uint32_t> ids;
};
// A text message the bridge does not serve (another op), or one it cannot
// read: `why` says which.
struct Unreadable {
    std::string why;
};
using ClientMessage = std::variant<Subscribe, Unsubscribe, Unreadable>;

ClientMessage parse_client_message(const std::string& text);

// True when a Sec-WebSocket-Protocol value offers the subprotocol
// ("a, foxglove.websocket.v1").
bool offers_subprotocol(const std::string& header_value);

}  // namespace kiv::cli::bridge
