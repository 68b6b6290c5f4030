// kiv.Stream and kiv.Frame: one open channel of a Device, and its frames.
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

private:
    std::optional<kiv::Stream> stream_;
    std::shared_ptr<PyRef> handler_;
};

// The C++ layer's handler that hands each frame to a Python callable.
kiv::Stream::Handler python_frame_handler(std::shared_ptr<PyRef> callable);

}  // namespace kiv::python
