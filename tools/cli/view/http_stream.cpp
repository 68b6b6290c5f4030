#include "http_stream.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

namespace kiv::cli::view {

namespace asio = boost::asio;
using boost::system::error_code;

HttpStream::HttpStream(asio::ip::tcp::socket socket, std::shared_ptr<StreamSource> source, std::string head,
                       const HttpLimits& limits, HttpTally& tally, Counted connection)
    : socket_(std::move(socket)),
      source_(std::move(source)),
      limits_(limits),
      waiting_(std::move(head)),
      write_deadline_(socket_.get_executor()),
      ticker_(socket_.get_executor()),
      connection_(std::move(connection)),
      stream_(tally.streams)
{}

HttpStream::~HttpStream()
{
    // The source may outlive this (a wake in flight); it must not call
    // back into what is gone.
    source_->on_arrival(nullptr);
}

void HttpStream::start()
{
    const std::weak_ptr<HttpStream> weak = weak_from_this();
    auto executor = socket_.get_executor();
    // Many events between two turns of the server's thread cost one wake.
    source_->on_arrival([weak, executor, pending = wake_pending_] {
        if (pending->exchange(true)) return;
        asio::post(executor, [weak, pending] {
            // The flag is cleared before the pull: an event that arrives during it posts another
            // wake, where clearing afterwards could leave that event waiting until the next tick.
            pending->store(false);
            if (auto self = weak.lock()) self->pull(false);
        });
    });
    watch_client();
    tick();
    pull(false);
}

void HttpStream::watch_client()
{
    // The client sends nothing more; a read ends when it closes.
    socket_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](error_code ec, size_t) {
        if (ec) return self->close();
        self->watch_client();
    });
}

void HttpStream::tick()
{
    ticker_.expires_after(limits_.stream_tick);
    ticker_.async_wait([self = shared_from_this()](error_code ec) {
        if (ec || self->closed_) return;
        self->pull(!self->wrote_since_tick_);
        // Reset after the pull, so a keep-alive does not count as traffic; otherwise an idle
        // stream would get one only every second tick.
        self->wrote_since_tick_ = false;
        self->tick();
    });
}

void HttpStream::pull(bool tick)
{
    if (closed_) return;
    if (!ended_) ended_ = !source_->take(waiting_, tick);
    // A client this far behind has lost the thread of the stream anyway.
    if (waiting_.size() > limits_.stream_backlog_bytes) return close();
    write_more();
}

void HttpStream::write_more()
{
    if (closed_ || !sending_.empty()) return;
    if (waiting_.empty()) {
        if (ended_) close();
        return;
    }
    sending_.swap(waiting_);
    wrote_since_tick_ = true;
    write_deadline_.expires_after(limits_.write);
    write_deadline_.async_wait([self = shared_from_this()](error_code ec) {
        if (!ec) self->close();
    });
    asio::async_write(socket_, asio::buffer(sending_), [self = shared_from_this()](error_code ec, size_t) {
        self->write_deadline_.cancel();
        self->sending_.clear();
        if (ec) return self->close();
        // A source that has more at once (a file) gives it when asked.
        self->pull(false);
    });
}

void HttpStream::close()
{
    if (closed_) return;
    closed_ = true;
    error_code ignored;
    ticker_.cancel();
    write_deadline_.cancel();
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    // sending_ is left as it is, since the handler of a cancelled write has yet to run and clears
    // it there.
    waiting_.clear();
    waiting_.shrink_to_fit();
}

}  // namespace kiv::cli::view
