/*
 * Opens a WebSocket connection to a port on this machine and lets a test send and read messages
 * one at a time, blocking. A failed connect or handshake is kept as text, which ok() and error()
 * report, instead of being thrown. read() fetches one message under a time limit set on the
 * socket; read_op() and read_data() call it until a message fits or their total time is used up.
 * What they pass over is gone, so a test must ask for messages in the order the server sends them.
 */
#include "ws_client.h"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>

namespace kiv::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

// Reads bytes 1 to 4 from the last to the first, so that the low byte comes first in storage: 01
// 02 03 04 gives 0x04030201. Without the cast a byte of 0x80 or more could be widened as a
// negative number and spoil the higher bits. A message that is too short makes at() throw.
uint32_t WsMessage::subscription() const
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(data.at(size_t(1 + i)));
    return value;
}

uint64_t WsMessage::timestamp() const
{
    uint64_t value = 0;
    // The eight bytes after the subscription, at 5 to 12, in the same low-byte-first order.
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(data.at(size_t(5 + i)));
    return value;
}

WsClient::WsClient(int port, const std::string& offered)
{
    beast::error_code error;
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    ws_.next_layer().connect(endpoint, error);
    if (error) {
        error_ = "connect: " + error.message();
        return;
    }
    // The decorator acts while the handshake builds its request, so it must be set before that. It
    // holds its own copy of the name. An empty name sends no such header.
    ws_.set_option(websocket::stream_base::decorator([offered](websocket::request_type& request) {
        if (!offered.empty()) request.set(beast::http::field::sec_websocket_protocol, offered);
    }));
    websocket::response_type response;
    ws_.handshake(response, "127.0.0.1:" + std::to_string(port), "/", error);
    if (error) {
        // The HTTP status is added because a refused upgrade shows its reason there, such as 503.
        error_ = "handshake: " + error.message() + " (" + std::to_string(response.result_int()) + ")";
        return;
    }
    // Empty when the server's answer names no subprotocol.
    subprotocol_ = std::string(response[beast::http::field::sec_websocket_protocol]);
    // Allows messages of up to 64 MiB, more than Beast takes by default.
    ws_.read_message_max(64u << 20);
}

void WsClient::send(const nlohmann::json& message)
{
    beast::error_code error;
    // The kind of message is a setting of the stream that lasts, so both send functions set it
    // before they write.
    ws_.text(true);
    ws_.write(asio::buffer(message.dump()), error);
}

void WsClient::send_binary(const std::string& bytes)
{
    beast::error_code error;
    ws_.binary(true);
    ws_.write(asio::buffer(bytes), error);
}

void WsClient::subscribe(uint32_t id, uint32_t channel)
{
    // The extra pair of braces makes a list holding one object; with one pair fewer the JSON
    // library would build the object alone.
    send({{"op", "subscribe"}, {"subscriptions", {{{"id", id}, {"channelId", channel}}}}});
}

void WsClient::unsubscribe(uint32_t id) { send({{"op", "unsubscribe"}, {"subscriptionIds", {id}}}); }

std::optional<WsMessage> WsClient::read(std::chrono::milliseconds wait)
{
    // At least 1 ms, because a socket limit of zero means no limit. The remainder computed by the
    // callers can reach zero or less.
    const auto ms = std::max<long long>(1, wait.count());
    // Splits the wait into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs.
    timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    beast::flat_buffer buffer;
    beast::error_code error;
    ws_.read(buffer, error);
    if (error) return std::nullopt;
    return WsMessage{ws_.got_text(), beast::buffers_to_string(buffer.data())};
}

nlohmann::json WsClient::read_op(const std::string& op, std::chrono::milliseconds wait)
{
    const auto end = Clock::now() + wait;
    while (Clock::now() < end) {
        // Each read gets what is left of the total time, so a run of unwanted messages cannot
        // prolong the wait.
        const std::optional<WsMessage> message =
            read(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
        if (!message) break;
        if (!message->text) continue;
        nlohmann::json parsed = message->json();
        // value() throws on anything but an object, hence the test before it. Text that cannot be
        // parsed is not an object either and is skipped.
        if (parsed.is_object() && parsed.value("op", "") == op) return parsed;
    }
    return nullptr;
}

std::optional<WsMessage> WsClient::read_data(uint32_t subscription, std::chrono::milliseconds wait)
{
    const auto end = Clock::now() + wait;
    while (Clock::now() < end) {
        std::optional<WsMessage> message =
            read(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
        if (!message) break;
        // 13 bytes is the length of the data header; the size is tested first because
        // subscription() throws on less than it reads.
        if (!message->text && message->data.size() >= 13 && message->subscription() == subscription) return message;
    }
    return std::nullopt;
}

uint32_t channel_id(const nlohmann::json& advertise, const std::string& topic)
{
    // A greeting that did not arrive is null, and gives 0 here instead of an exception.
    if (!advertise.is_object() || !advertise.contains("channels")) return 0;
    for (const nlohmann::json& channel : advertise["channels"])
        if (channel.value("topic", "") == topic) return channel.value("id", 0u);
    return 0;
}

}  // namespace kiv::test
