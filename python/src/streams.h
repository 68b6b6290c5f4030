// kiv.Stream: one open channel of a Device.
#pragma once

#include <memory>
#include <optional>

#include "common.h"

namespace kiv::python {

class PyStream {
public:
    // handler: a Python callable taking a Frame, or None for the queue.
    PyStream(kiv::Stream stream, std::shared_ptr<PyRef> handler)
        : stream_(std::move(stream)), handler_(std::move(handler))
    {}
    ~PyStream();
    PyStream(const PyStream&) = delete;
    PyStream& operator=(const PyStream&) = delete;

    kiv::Stream& native() { return *stream_; }
    const kiv::Stream& native() const { return *stream_; }
    bool has_handler() const { return static_cast<bool>(handler_); }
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
};

// The C++ layer's handler that hands each frame to a Python callable; the
// frames keep the channel's layout.
kiv::Stream::Handler python_frame_handler(std::shared_ptr<PyRef> callable,
                                          std::shared_ptr<const kiv::ChannelLayout> layout);

}  // namespace kiv::python
