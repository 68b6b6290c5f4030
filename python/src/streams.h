// kiv.Stream: one open channel of a Device.
#pragma once

#include <memory>
#include <optional>

#include "common.h"

namespace kiv::python {

class PyStream {
public:
    // handler: a Python callable taking a Frame, or None for the queue;
    // report: what that handler raised (null without one).
    PyStream(kiv::Stream stream, std::shared_ptr<PyRef> handler, std::shared_ptr<HandlerReport> report)
        : stream_(std::move(stream)), handler_(std::move(handler)), report_(std::move(report))
    {}
    ~PyStream();
    PyStream(const PyStream&) = delete;
    PyStream& operator=(const PyStream&) = delete;

    kiv::Stream& native() { return *stream_; }
    const kiv::Stream& native() const { return *stream_; }
    bool has_handler() const { return static_cast<bool>(handler_); }
    // Stops the stream, then says what its handler raised (once).
    void close();

    // The garbage collector's view (collectable.h): the handler is the
    // Stream's own reference; a Stream in a cycle through it is closed first.
    int visit_handlers(visitproc visit, void* arg) const
    {
        if (handler_) Py_VISIT(handler_->ptr());
        return 0;
    }
    void drop_handlers()
    {
        if (handler_) handler_->clear();
    }
    static void close_for_collection(const std::shared_ptr<PyStream>& self);

private:
    std::optional<kiv::Stream> stream_;
    std::shared_ptr<PyRef> handler_;
    std::shared_ptr<HandlerReport> report_;
};

// The C++ layer's handler that hands each frame to a Python callable; the
// frames keep the channel's layout, and what the callable raises goes to
// `report`.
kiv::Stream::Handler python_frame_handler(std::shared_ptr<PyRef> callable,
                                          std::shared_ptr<const kiv::ChannelLayout> layout,
                                          std::shared_ptr<HandlerReport> report);

// The report of a stream's frame handler; `owner` as HandlerReport::say_once takes it.
std::string stream_handler_owner(int channel);

}  // namespace kiv::python
