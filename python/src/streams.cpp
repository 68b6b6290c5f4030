// kiv.Stream (context manager and iterator over frames) and kiv.Frame.
#include "streams.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "background.h"
#include "collectable.h"
#include "record_class.h"

namespace kiv::python {

namespace {

using Clock = std::chrono::steady_clock;

// Waits in short slices with the GIL released, so that Ctrl-C (or any
// signal handler that raises) ends the wait; a negative timeout waits for
// ever. Returns the frame or the C++ layer's error (Timeout once the time
// is up, Closed once the stream is closed and drained).
kiv::Result<kiv::Frame> wait_frame(kiv::Stream& stream, double timeout)
{
    constexpr auto slice = std::chrono::milliseconds(100);
    const bool forever = timeout < 0;
    const Clock::time_point deadline =
        forever ? Clock::time_point::max()
                : Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    for (;;) {
        std::chrono::milliseconds wait = slice;
        if (!forever) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            wait = std::max(std::chrono::milliseconds(0), std::min(slice, left));
        }
        kiv::Result<kiv::Frame> frame = unlocked([&] { return stream.next(wait); });
        if (frame || frame.error().kind != kiv::Errc::Timeout) return frame;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        if (!forever && Clock::now() >= deadline) return frame;
    }
}

double timeout_seconds(const py::object& timeout)
{
    if (timeout.is_none()) return -1;
    const double seconds = timeout.cast<double>();
    if (!(seconds >= 0)) throw py::value_error("timeout must be a number of seconds, 0 or more, or None");
    return seconds;
}

py::array frame_array(py::object self, py::object dtype_arg, py::object shape_arg)
{
    kiv::Frame& frame = self.cast<kiv::Frame&>();
    py::dtype dtype = py::dtype::from_args(dtype_arg);
    const auto item = static_cast<std::size_t>(dtype.itemsize());
    const std::size_t bytes = frame.payload.size();
    std::vector<py::ssize_t> shape;
    if (shape_arg.is_none()) {
        if (item == 0 || bytes % item != 0)
            throw py::value_error(std::to_string(bytes) + " payload bytes are not a whole number of " +
                                  std::to_string(item) + "-byte items");
        shape.push_back(static_cast<py::ssize_t>(bytes / item));
    } else {
        if (py::isinstance<py::int_>(shape_arg))
            shape.push_back(shape_arg.cast<py::ssize_t>());
        else
            for (py::handle dim : shape_arg) shape.push_back(dim.cast<py::ssize_t>());
        std::size_t count = 1;
        for (py::ssize_t dim : shape) {
            if (dim < 0) throw py::value_error("negative dimension");
            count *= static_cast<std::size_t>(dim);
        }
        if (count * item != bytes)
            throw py::value_error("shape and dtype cover " + std::to_string(count * item) + " bytes, the payload has " +
                                  std::to_string(bytes));
    }
    return py::array(dtype, shape, {}, frame.payload.data(), self);
}

}  // namespace

PyStream::~PyStream() { close(); }

void PyStream::close()
{
    if (!stream_) return;
    ReleaseIfHeld release;
    stream_->close();
}

// A handler's thread cannot close a stream (it would wait for itself): the
// close goes to a thread of its own, and the handler, whose cycle is broken
// meanwhile, is dropped at once.
void PyStream::close_for_collection(const std::shared_ptr<PyStream>& self)
{
    if (!in_handler()) return self->close();
    self->drop_handlers();
    if (!run_in_background([self] { self->close(); })) keep_for_ever(self);
}

kiv::Stream::Handler python_frame_handler(std::shared_ptr<PyRef> callable)
{
    return [callable](const kiv::FrameView& view) {
        // The copy is made before the GIL is taken, so other threads run meanwhile.
        kiv::Frame frame;
        frame.channel = view.channel;
        frame.header = view.header;
        frame.payload.assign(view.payload, view.payload + view.size);
        frame.received = view.received;
        call_handler("kiv.Stream frame handler", [&] {
            if (*callable) callable->get()(py::cast(std::move(frame)));
        });
    };
}

void register_streams(py::module_& m)
{
    py::class_<kiv::Frame>(m, "Frame",
                           "One frame: the header fields as attributes, the payload as data (bytes) or "
                           "array(dtype, shape) (a numpy view of the frame's own copy).")
        .def_property_readonly("channel", [](const kiv::Frame& f) { return f.channel; })
        .def_property_readonly("value0", [](const kiv::Frame& f) { return f.header.value0; })
        .def_property_readonly("value1", [](const kiv::Frame& f) { return f.header.value1; })
        .def_property_readonly("value2", [](const kiv::Frame& f) { return f.header.value2; })
        .def_property_readonly("value3", [](const kiv::Frame& f) { return f.header.value3; })
        .def_property_readonly("value4", [](const kiv::Frame& f) { return f.header.value4; })
        .def_property_readonly("length", [](const kiv::Frame& f) { return f.header.length; })
        .def_property_readonly(
            "received", [](const kiv::Frame& f) { return monotonic(f.received); },
            "When the library received it, in time.monotonic() seconds.")
        .def_property_readonly(
            "data",
            [](const kiv::Frame& f) {
                return py::bytes(reinterpret_cast<const char*>(f.payload.data()), f.payload.size());
            },
            "The payload as bytes (a new bytes object on each access).")
        .def("array", &frame_array, py::arg("dtype") = py::dtype::of<std::uint8_t>(), py::arg("shape") = py::none(),
             "The payload as a numpy array of dtype and shape (default: 1-D) viewing the frame's copy; "
             "the shape must cover the payload exactly.")
        .def("__len__", [](const kiv::Frame& f) { return f.payload.size(); });

    RecordClass<kiv::StreamHealth>(m, "StreamHealth", "A stream's counters at one moment.")
        .computed("channel", [](const kiv::StreamHealth& h) { return py::int_(h.channel); })
        .computed("open", [](const kiv::StreamHealth& h) { return py::bool_(h.open); })
        .computed("frames", [](const kiv::StreamHealth& h) { return py::int_(h.frames); })
        .computed("bytes", [](const kiv::StreamHealth& h) { return py::int_(h.bytes); })
        .computed("dropped", [](const kiv::StreamHealth& h) { return py::int_(h.dropped); })
        .computed("handler_errors", [](const kiv::StreamHealth& h) { return py::int_(h.handler_errors); })
        .computed("queued", [](const kiv::StreamHealth& h) { return py::int_(h.queued); })
        .computed("last_frame", [](const kiv::StreamHealth& h) { return monotonic(h.last_frame); })
        .finish();

    auto health = [](const char* name) {
        return [name](const PyStream& s) { return py::getattr(py::cast(s.native().health()), name); };
    };
    py::class_<PyStream, std::shared_ptr<PyStream>>(
        m, "Stream", collectable<PyStream>(),
        "One open channel of a Device (Device.stream). A context manager and an iterator: "
        "`for frame in stream` waits for each frame and ends once the stream is closed and drained.")
        .def_property_readonly("channel", [](const PyStream& s) { return s.native().channel(); })
        .def_property_readonly("is_open", [](const PyStream& s) { return s.native().is_open(); })
        .def_property_readonly("frames", health("frames"), "Frames the library delivered.")
        .def_property_readonly("bytes", health("bytes"), "Their payload bytes.")
        .def_property_readonly("dropped", health("dropped"), "Frames pushed out of the full queue.")
        .def_property_readonly("handler_errors", health("handler_errors"), "Exceptions the handler raised.")
        .def_property_readonly("queued", health("queued"), "Frames waiting in the queue.")
        .def_property_readonly("last_frame", health("last_frame"), "time.monotonic() of the last frame, or None.")
        .def("health", [](const PyStream& s) { return s.native().health(); })
        .def(
            "next",
            [](PyStream& s, py::object timeout) { return take(wait_frame(s.native(), timeout_seconds(timeout))); },
            py::arg("timeout") = py::none(),
            "The oldest queued frame, waiting up to timeout seconds (None: no limit). "
            "Raises kiv.TimeoutError, or kiv.ClosedError once closed and drained.")
        // Iteration: kiv/_stream.py.
        .def(
            "close",
            [](PyStream& s) {
                if (in_handler()) throw py::value_error("a handler must not close a stream");
                s.close();
            },
            "Stops the stream and waits for its thread; queued frames can still be taken.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__",
             [](PyStream& s, py::args) {
                 if (!in_handler()) s.close();
                 return false;
             })
        .def("__repr__", [](const PyStream& s) {
            return "<kiv.Stream channel " + std::to_string(s.native().channel()) +
                   (s.native().is_open() ? " open>" : " closed>");
        });
}

}  // namespace kiv::python
