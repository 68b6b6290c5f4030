/*
 * Runs one HTTP client connection as a chain of asynchronous steps, each started by the completion
 * of the one before. A request goes from the idle wait through the header, the size and guard
 * checks and the body to the handler. Its reply comes back through a post to the socket's executor
 * and is then either written whole or passed on with the socket to an HttpStream. The pending
 * operation's handler holds a shared_ptr to the connection, which keeps it alive, while a single
 * timer, re-armed per phase, bounds the waits. After a whole response the chain starts again, or
 * the connection lingers and closes.
 */
#include "http_connection.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "http_stream.h"

namespace kiv::cli::view {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

namespace {

constexpr size_t kFirstRead = 4096;
// Lives as long as the program, since async_write keeps only a reference to the bytes.
const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Errors after which there is nobody to answer. A cancelled read also ends in operation_aborted,
// so a caller must look at timed_out_ first.
bool client_left(error_code ec)
{
    return ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
           ec == asio::error::connection_reset || ec == asio::error::operation_aborted;
}

// Whole seconds, cut and not rounded: 10000 ms gives "10 s", 1500 ms gives "1 s".
std::string seconds_text(std::chrono::milliseconds time)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time).count()) + " s";
}

}  // namespace

HttpConnection::HttpConnection(asio::ip::tcp::socket socket, const HttpHandler& handler, const HttpLimits& limits,
                               HttpTally& tally)
    // The buffer holds at most a header and a body's worth: what the
    // parser has not taken yet.
    : socket_(std::move(socket)),
      deadline_(socket_.get_executor()),
      buffer_(limits.header_bytes + limits.body_bytes),
      handler_(handler),
      limits_(limits),
      tally_(tally),
      open_(tally.connections)
{}

void HttpConnection::arm(std::chrono::milliseconds time)
{
    // Past the deadline the pending read or write is cancelled; its handler
    // sees timed_out_ and answers (408) or closes.
    timed_out_ = false;
    // Setting a new expiry cancels the wait still pending; that handler gets an error and returns,
    // so one deadline runs at a time. The weak pointer keeps the timer from prolonging the
    // connection's life.
    deadline_.expires_after(time);
    deadline_.async_wait([weak = weak_from_this()](error_code ec) {
        auto self = weak.lock();
        if (ec || !self) return;
        self->timed_out_ = true;
        self->socket_.cancel(ec);
    });
}

void HttpConnection::await_request()
{
    // Bytes of a next request may have come with the last one.
    if (buffer_.size() > 0) return read_header();
    arm(limits_.idle);
    socket_.async_read_some(buffer_.prepare(kFirstRead), [self = shared_from_this()](error_code ec, size_t bytes) {
        // An idle timeout lands here too and closes without a reply, as no request has begun.
        if (ec) return self->close();
        self->buffer_.commit(bytes);
        self->read_header();
    });
}

void HttpConnection::read_header()
{
    // The whole request, header and body, has this long from its first byte.
    arm(limits_.request);
    // A parser takes one message, so each request gets a new one, and its limits must be set
    // before reading starts.
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(limits_.header_bytes));
    parser_->body_limit(limits_.body_bytes);
    // Parses what buffer_ already holds before reading more; body bytes that come along stay in
    // buffer_ for read_body().
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](error_code ec, size_t) { self->on_header(ec); });
}

std::optional<Refusal> HttpConnection::oversized() const
{
    const HttpRequest& request = parser_->get();
    // The 10 stands for two blanks and "HTTP/1.1": for "GET /path HTTP/1.1" the sum is 3 + 5 + 10
    // = 18.
    if (request.method_string().size() + request.target().size() + 10 > limits_.request_line_bytes)
        return Refusal{414, "the request line is longer than " + std::to_string(limits_.request_line_bytes) + " bytes"};
    if (static_cast<size_t>(std::distance(request.begin(), request.end())) > limits_.header_fields)
        return Refusal{431, "more than " + std::to_string(limits_.header_fields) + " header fields"};
    // A declared length is judged before the body is read; a chunked body has none and meets the
    // parser's own limit later.
    if (parser_->content_length() && *parser_->content_length() > limits_.body_bytes)
        return Refusal{413, "the body is larger than " + std::to_string(limits_.body_bytes) + " bytes"};
    return std::nullopt;
}

void HttpConnection::on_header(error_code ec)
{
    if (ec) return fail_read(ec);
    if (std::optional<Refusal> refusal = oversized()) return fail(refusal->status, refusal->why);
    if (std::optional<Refusal> refusal = refuse_request(parser_->get())) return fail(refusal->status, refusal->why);
    keep_alive_ = parser_->get().keep_alive();
    if (parser_->is_done()) return dispatch();
    // Such a client may hold its body back until told to go on. The checks above come first, so a
    // refused request is never invited to send its body.
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
        asio::async_write(socket_, asio::buffer(kContinue), [self = shared_from_this()](error_code ec, size_t) {
            if (ec) return self->close();
            self->read_body();
        });
        return;
    }
    read_body();
}

// Goes on with the same parser and under the deadline read_header() set, so that header and body
// share one time allowance.
void HttpConnection::read_body()
{
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, size_t) { self->on_body(ec); });
}

void HttpConnection::on_body(error_code ec)
{
    if (ec) return fail_read(ec);
    dispatch();
}

void HttpConnection::fail_read(error_code ec)
{
    // Must come before client_left(): the deadline's cancel shows up as operation_aborted, which
    // would otherwise close without the 408.
    if (timed_out_) return fail(408, "the request did not arrive whole within " + seconds_text(limits_.request));
    if (client_left(ec)) return close();
    if (ec == http::error::body_limit)
        return fail(413, "the body is larger than " + std::to_string(limits_.body_bytes) + " bytes");
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        // The parser takes the request line as soon as it is whole; without
        // one, the request line is what never ended.
        if (parser_->get().target().empty())
            return fail(414,
                        "the request line is longer than " + std::to_string(limits_.request_line_bytes) + " bytes");
        return fail(431, "the header is larger than " + std::to_string(limits_.header_bytes) + " bytes");
    }
    fail(400, "a malformed request: " + ec.message());
}

void HttpConnection::dispatch()
{
    // The connection lives on while its reply is being made. The reply's
    // maker (the device's thread, say) hands its hold on the connection over
    // with the reply, so that the connection always ends on this server's
    // thread, whose tally and socket it touches.
    auto executor = socket_.get_executor();
    // The request stays in parser_ until the next read_header(), so the handler's reference holds
    // while the reply is awaited. The request deadline may run out meanwhile; with no socket
    // operation pending it cancels nothing, and write() arms anew.
    HttpRespond respond = [self = shared_from_this(), executor](HttpReply reply) mutable {
        // The first call moved self away, so a second call on the same object does nothing.
        if (!self) return;
        asio::post(executor, [self = std::move(self), reply = std::make_shared<HttpReply>(std::move(reply))] {
            self->on_reply(std::move(*reply));
        });
    };
    handler_(parser_->get(), std::move(respond));
}

void HttpConnection::on_reply(HttpReply reply)
{
    if (!reply.stream) return write(std::move(reply.response));
    // With a limit of 32, the 33rd stream gets this reply in place of its own.
    if (tally_.streams >= limits_.streams) {
        keep_alive_ = false;
        return write(
            error_reply(503, "already " + std::to_string(limits_.streams) + " event streams and downloads").response);
    }
    add_guard_headers(reply.response);
    // A stream's end is marked by closing the connection, so it can't carry another request.
    reply.response.keep_alive(false);
    std::ostringstream head;
    head << reply.response.base();
    deadline_.cancel();
    // Moving open_ along keeps the connection counted once, without a gap. From here on the socket
    // belongs to the stream and this object must not use it.
    std::make_shared<HttpStream>(std::move(socket_), std::move(reply.stream), head.str(), limits_, tally_,
                                 std::move(open_))
        ->start();
}

void HttpConnection::write(HttpResponse response)
{
    add_guard_headers(response);
    response.version(11);
    response.keep_alive(keep_alive_);
    // Sets Content-Length from the body, by which a client on a kept connection knows where the
    // response ends.
    response.prepare_payload();
    // async_write refers to the message without copying it, so it is held here until the handler
    // resets it.
    response_ = std::make_shared<HttpResponse>(std::move(response));
    arm(limits_.write);
    http::async_write(socket_, *response_, [self = shared_from_this()](error_code ec, size_t) {
        self->response_.reset();
        if (ec || !self->keep_alive_) return ec ? self->close() : self->linger();
        self->await_request();
    });
}

void HttpConnection::fail(unsigned status, const std::string& why)
{
    // What is left of the request is not read, so the connection cannot go on.
    keep_alive_ = false;
    write(error_reply(status, why).response);
}

// Ends the sending side, so the client sees the reply is complete, then reads on before closing.
void HttpConnection::linger()
{
    error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    arm(limits_.linger);
    drain(limits_.linger_bytes);
}

// Doesn't re-arm the deadline, so all rounds share one linger time. With 1 MiB allowed and full
// 4096-byte reads, the 256th read closes.
void HttpConnection::drain(size_t left)
{
    socket_.async_read_some(asio::buffer(discard_), [self = shared_from_this(), left](error_code ec, size_t bytes) {
        if (ec || bytes >= left) return self->close();
        self->drain(left - bytes);
    });
}

// Errors are ignored because the client may have closed first.
void HttpConnection::close()
{
    error_code ignored;
    deadline_.cancel();
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

}  // namespace kiv::cli::view
