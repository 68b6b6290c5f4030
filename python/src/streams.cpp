// kiv.Stream: a context manager and iterator over frames (kiv.Frame is frames.cpp).
#include "streams.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "background.h"
#include "collectable.h"
#include "frames.h"
#include "record_class.h"

namespace kiv::python {

namespace {

using Clock = std::chrono::steady_clock;

// Waits in short slices with the GIL released, so that Ctrl-C (or any
// signal handler that raises) ends the wait; a negative timeout waits for
// ever. Returns the frame or the C++ layer's error (Timeout once the time
// is up, Closed once the stream is closed and drained).
//
// A frame already queued is taken with the GIL held: the queue's lock is
// held only for a push or a pop, never by a thread that wants the GIL, so
// this does not wait, and a consumer that keeps up pays no GIL hand-over per
// frame.
kiv::Result<kiv::Frame> wait_frame(kiv::Stream& stream, double timeout)
{
    kiv::Result<kiv::Frame> ready = stream.next(std::chrono::milliseconds(0));
    if (ready || ready.error().kind != kiv::Errc::Timeout) return ready;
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

// `for frame in stream`: next() without a time limit, ending where next()
// would raise kiv.ClosedError.
py::object next_in_iteration(PyStream& stream)
{
    kiv::Result<kiv::Frame> frame = wait_frame(stream.native(), -1);
    if (!frame && frame.error().kind == kiv::Errc::Closed) throw py::stop_iteration();
    return py::cast(take(std::move(frame)));
}

// None becomes -1, which wait_frame takes as no limit. A negative number from the caller is
// refused below, so it cannot turn into an endless wait by accident.
double timeout_seconds(const py::object& timeout)
{
    if (timeout.is_none()) return -1;
    // bool is a subclass of int in Python, so True would pass PyLong_Check and mean one second; it
    // is ruled out first.
    if (PyBool_Check(timeout.ptr()) || (!PyFloat_Check(timeout.ptr()) && !PyLong_Check(timeout.ptr())))
        throw py::type_error("timeout must be a number of seconds, 0 or more, or None");
    const double seconds = timeout.cast<double>();
    // Written as a negation so that NaN, for which every comparison is false, is refused along
    // with negative numbers.
    if (!(seconds >= 0)) throw py::value_error("timeout must be a number of seconds, 0 or more, or None");
    return seconds;
}

}  // namespace

PyStream::~PyStream() { close(); }

// stream_ stays filled after closing, so the channel number, the counters and the queued frames
// can still be reached through native(). A later call, such as the destructor's, therefore goes
// through stream_->close() again.
void PyStream::close()
{
    if (!stream_) return;
    {
        // Closing waits for the stream's thread, which needs the GIL to run a Python handler;
        // holding it here could leave each waiting for the other. The scope ends before the report
        // is made.
        ReleaseIfHeld release;
        stream_->close();
    }
    // Whichever close comes first says it: this one, or the Device's before it.
    if (report_) report_->say_once(stream_handler_owner(stream_->channel()));
}

std::string stream_handler_owner(int channel) { return "of stream " + std::to_string(channel); }

// A handler's thread cannot close a stream (it would wait for itself): the
// close goes to a thread of its own, and the handler, whose cycle is broken
// meanwhile, is dropped at once.
void PyStream::close_for_collection(const std::shared_ptr<PyStream>& self)
{
    if (!in_handler()) return self->close();
    // Clears the reference inside the shared PyRef, so a frame handler built on the same PyRef
    // finds it empty and skips the call.
    self->drop_handlers();
    // The lambda's copy of `self` keeps the object alive until the close is done. If no thread can
    // be had, the object is kept for good, because dropping the last reference here would run the
    // destructor, and with it close(), on the handler's own thread.
    if (!run_in_background([self] { self->close(); })) keep_for_ever(self);
}

// The returned handler owns its callable, layout and report through shared_ptrs, so copying it
// touches no Python reference count and needs no GIL.
kiv::Stream::Handler python_frame_handler(std::shared_ptr<PyRef> callable,
                                          std::shared_ptr<const kiv::ChannelLayout> layout,
                                          std::shared_ptr<HandlerReport> report)
{
    return [callable, layout, report](const kiv::FrameView& view) {
        // The copy is made before the GIL is taken, so other threads run meanwhile.
        kiv::Frame frame = frame_from_view(view, layout);
        call_handler(*report, [&] {
            // The callable may have been cleared by drop_handlers since the frame arrived; the
            // frame is then discarded. The test stands inside call_handler's callback, right
            // before the use.
            if (*callable) callable->get()(py::cast(std::move(frame)));
        });
    };
}

void register_streams(py::module_& m)
{
    RecordClass<kiv::StreamHealth>(m, "StreamHealth", "A stream's counters at one moment.")
        .computed(
            "channel", [](const kiv::StreamHealth& h) { return py::int_(h.channel); }, "The stream's device channel.")
        .computed(
            "open", [](const kiv::StreamHealth& h) { return py::bool_(h.open); },
            "Whether the stream was open at that moment.")
        .computed(
            "frames", [](const kiv::StreamHealth& h) { return py::int_(h.frames); }, "Frames the library delivered.")
        .computed(
            "bytes", [](const kiv::StreamHealth& h) { return py::int_(h.bytes); }, "Their payload bytes.")
        .computed(
            "dropped", [](const kiv::StreamHealth& h) { return py::int_(h.dropped); },
            "Frames pushed out of the full queue.")
        .computed(
            "handler_errors", [](const kiv::StreamHealth& h) { return py::int_(h.handler_errors); },
            "Exceptions the frame handler raised.")
        .computed(
            "undecodable", [](const kiv::StreamHealth& h) { return py::int_(h.undecodable); },
            "Frames whose payload did not fit the channel's layout (delivered all the same).")
        .computed(
            "queued", [](const kiv::StreamHealth& h) { return py::int_(h.queued); }, "Frames waiting in the queue.")
        .computed(
            "last_frame", [](const kiv::StreamHealth& h) { return monotonic(h.last_frame); },
            "When the last frame arrived, in time.monotonic() seconds; None before the first.")
        .finish();

    auto health = [](const char* name) {
        return [name](const PyStream& s) { return py::getattr(py::cast(s.native().health()), name); };
    };
    py::class_<PyStream, std::shared_ptr<PyStream>>(
        m, "Stream", collectable<PyStream>(),
        "One open channel of a Device (Device.stream). A context manager and an iterator: "
        "`for frame in stream` waits for each frame and ends once the stream is closed and drained.")
        .def_property_readonly(
            "channel", [](const PyStream& s) { return s.native().channel(); }, "The device channel the stream carries.")
        .def_property_readonly(
            "is_open", [](const PyStream& s) { return s.native().is_open(); },
            "Whether frames still arrive: False once the stream, or its Device, is closed.")
        .def_property_readonly("frames", health("frames"), "Frames the library delivered.")
        .def_property_readonly("bytes", health("bytes"), "Their payload bytes.")
        .def_property_readonly("dropped", health("dropped"), "Frames pushed out of the full queue.")
        .def_property_readonly("handler_errors", health("handler_errors"), "Exceptions the handler raised.")
        .def_property_readonly("undecodable", health("undecodable"),
                               "Frames whose payload did not fit the channel's layout (delivered all the same).")
        .def_property_readonly("queued", health("queued"), "Frames waiting in the queue.")
        .def_property_readonly("last_frame", health("last_frame"), "time.monotonic() of the last frame, or None.")
        .def(
            "health", [](const PyStream& s) { return s.native().health(); },
            "The stream's counters now, as a kiv.StreamHealth.")
        .def(
            "next",
            [](PyStream& s, py::object timeout) { return take(wait_frame(s.native(), timeout_seconds(timeout))); },
            py::arg("timeout") = py::none(),
            "The oldest queued frame, waiting up to timeout seconds (None: no limit). "
            "Raises kiv.TimeoutError, or kiv.ClosedError once closed and drained.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &next_in_iteration,
             "The next frame, waiting for it; StopIteration once the stream is closed and drained.")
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
