/*
 * Builds and reads the bridge's protocol messages without keeping any state. Outgoing text is JSON
 * put together from plain values, and the binary head is written byte by byte. Incoming text goes
 * through parse_client_message(), which picks a parser by op and returns either a filled request
 * or an Unreadable with the reason, so bad input from a client comes back as a value.
 */
#include "bridge_protocol.h"

#include <nlohmann/json.hpp>

namespace kiv::cli::bridge {

using json = nlohmann::json;

namespace {

// An id of the protocol: an unsigned 32-bit number, nothing else.
bool read_id(const json& value, uint32_t& id)
{
    // The parser stores whole numbers without a minus sign as unsigned, so -1, 1.0 and "1" fail
    // the first test. 4294967296 passes it and fails the range test, instead of being cut down to
    // 0.
    if (!value.is_number_unsigned() || value.get<uint64_t>() > UINT32_MAX) return false;
    id = value.get<uint32_t>();
    return true;
}

ClientMessage parse_subscribe(const json& message)
{
    const auto list = message.find("subscriptions");
    if (list == message.end() || !list->is_array()) return Unreadable{"subscribe takes a list of subscriptions"};
    Subscribe subscribe;
    for (const json& entry : *list) {
        Subscription subscription;
        // One bad entry rejects the whole list, so a request is never carried out in part. The
        // contains() tests come first because operator[] on a const object needs the key to exist.
        if (!entry.is_object() || !entry.contains("id") || !entry.contains("channelId") ||
            !read_id(entry["id"], subscription.id) || !read_id(entry["channelId"], subscription.channel))
            return Unreadable{"a subscription takes an id and a channelId, both unsigned 32-bit numbers"};
        subscribe.subscriptions.push_back(subscription);
    }
    return subscribe;
}

ClientMessage parse_unsubscribe(const json& message)
{
    const auto list = message.find("subscriptionIds");
    if (list == message.end() || !list->is_array()) return Unreadable{"unsubscribe takes a list of subscriptionIds"};
    Unsubscribe unsubscribe;
    for (const json& entry : *list) {
        uint32_t id = 0;
        if (!read_id(entry, id)) return Unreadable{"a subscription id is an unsigned 32-bit number"};
        unsubscribe.ids.push_back(id);
    }
    return unsubscribe;
}

}  // namespace

std::string server_info(const std::string& name, const std::map<std::string, std::string>& metadata,
                        const std::string& session_id)
{
    // The braces become an object because each element is a pair that starts with a string. The
    // texts must be UTF-8, here and in advertise() and status(): dump() throws on other bytes.
    return json{{"op", "serverInfo"},
                {"name", name},
                {"capabilities", json::array()},
                {"supportedEncodings", json::array()},
                {"metadata", metadata},
                {"sessionId", session_id}}
        .dump();
}

std::string advertise(const std::vector<Channel>& channels)
{
    // Made an array explicitly, so that no channels gives [] and not null.
    json list = json::array();
    for (const Channel& channel : channels) {
        json entry{{"id", channel.id},
                   {"topic", channel.topic},
                   {"encoding", channel.encoding},
                   {"schemaName", channel.schema_name},
                   {"schema", channel.schema}};
        if (!channel.schema_encoding.empty()) entry["schemaEncoding"] = channel.schema_encoding;
        list.push_back(std::move(entry));
    }
    return json{{"op", "advertise"}, {"channels", std::move(list)}}.dump();
}

std::string status(int level, const std::string& message)
{
    return json{{"op", "status"}, {"level", level}, {"message", message}}.dump();
}

std::array<unsigned char, kMessageHeaderSize> message_header(uint32_t subscription, uint64_t timestamp_ns)
{
    std::array<unsigned char, kMessageHeaderSize> head{};
    head[0] = 0x01;
    // Shifting keeps the byte order little-endian on every host: subscription 0x01020304 is stored
    // as 04 03 02 01 in bytes 1 to 4, and the timestamp fills bytes 5 to 12.
    for (int i = 0; i < 4; ++i) head[size_t(1 + i)] = static_cast<unsigned char>(subscription >> (8 * i));
    for (int i = 0; i < 8; ++i) head[size_t(5 + i)] = static_cast<unsigned char>(timestamp_ns >> (8 * i));
    return head;
}

ClientMessage parse_client_message(const std::string& text)
{
    // With false as the last argument, malformed text yields a discarded value instead of an
    // exception.
    const json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return Unreadable{"a text message is one JSON object"};
    const auto op = message.find("op");
    if (op == message.end() || !op->is_string()) return Unreadable{"a message names its op"};
    if (*op == "subscribe") return parse_subscribe(message);
    if (*op == "unsubscribe") return parse_unsubscribe(message);
    return Unreadable{"op '" + op->get<std::string>() + "' is not served (subscribe and unsubscribe are)"};
}

bool offers_subprotocol(const std::string& header_value)
{
    // Walks the comma-separated items and compares each without its surrounding blanks,
    // case-sensitively. For "a, foxglove.websocket.v1" the first item is "a"; the second starts at
    // 2, its text runs from 3 to 23, and those 21 characters match.
    size_t start = 0;
    while (start <= header_value.size()) {
        size_t end = header_value.find(',', start);
        if (end == std::string::npos) end = header_value.size();
        const size_t first = header_value.find_first_not_of(" \t", start);
        size_t last = header_value.find_last_not_of(" \t", end == 0 ? 0 : end - 1);
        // In an empty or blank item the searches run past its borders, so first lands at or beyond
        // end, or finds nothing, and the item is skipped.
        if (first != std::string::npos && first < end && last != std::string::npos && last >= first &&
            header_value.compare(first, last - first + 1, kSubprotocol) == 0)
            return true;
        // After the last item this is size + 1, which ends the loop.
        start = end + 1;
    }
    return false;
}

}  // namespace kiv::cli::bridge
