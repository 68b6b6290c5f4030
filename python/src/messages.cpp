// Device.messages(): state changes and notification bodies for Python.
#include "messages.h"

#include <algorithm>

namespace kiv::python {

namespace {

using Clock = std::chrono::steady_clock;

// None becomes -1, the negative value that next() reads as no limit, so a caller's own negative
// number has to be refused here or it would wait forever.
double seconds_or_forever(const py::object& timeout)
{
    if (timeout.is_none()) return -1;
    const double seconds = timeout.cast<double>();
    // Written as a negated comparison so that NaN is refused too: NaN >= 0 is false, whereas a
    // test for seconds < 0 would let it through.
    if (!(seconds >= 0)) throw py::value_error("timeout must be a number of seconds, 0 or more, or None");
    return seconds;
}

}  // namespace

// Waits in slices of at most 100 ms, so that signal handlers get a turn between them even when
// there is no limit.
py::object PyMessages::next(double timeout, bool stop_at_end)
{
    constexpr auto slice = std::chrono::milliseconds(100);
    const bool forever = timeout < 0;
    const auto deadline =
        forever ? Clock::time_point::max()
                : Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    Event event;
    for (;;) {
        auto wait = slice;
        // The last slice shrinks to the time left: a timeout of 0.25 s waits about 100, 100 and 50
        // ms. Time already past is raised to 0, so a timeout of 0 still looks at the queue once.
        if (!forever)
            wait = std::max(std::chrono::milliseconds(0),
                            std::min<std::chrono::milliseconds>(
                                slice, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())));
        const EventQueue::Got got = unlocked([&] { return queue_->pop(wait, event); });
        if (got == EventQueue::Got::Event) return convert(event);
        // pop() reports Closed only when the queue is empty, so items queued before close() are
        // delivered first.
        if (got == EventQueue::Got::Closed) {
            if (stop_at_end) throw py::stop_iteration();
            raise(kiv::detail::make_error(kiv::Errc::Closed, 0, "kiv.Device.messages"),
                  "kiv.Device.messages: the Device is closed and every message was taken");
        }
        // Reached only when pop() took nothing, so an exception from a signal handler loses no
        // item.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        if (!forever && Clock::now() >= deadline)
            raise(kiv::detail::make_error(kiv::Errc::Timeout, 0, "kiv.Device.messages"),
                  "kiv.Device.messages: no message arrived in time");
    }
}

py::object PyMessages::convert(const Event& event)
{
    if (event.is_state) return py::cast(event.state);
    // Malformed UTF-8 turns into replacement characters instead of an error, so a null result
    // means some other failure, whose Python exception is already set.
    py::object text = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(event.text.data(), static_cast<py::ssize_t>(event.text.size()), "replace"));
    if (!text) throw py::error_already_set();
    try {
        // Any JSON value counts, not only objects: the body 12 comes back as the int 12.
        return py::module_::import("json").attr("loads")(text);
    } catch (py::error_already_set& e) {
        // json.JSONDecodeError derives from ValueError; other exceptions propagate.
        if (!e.matches(PyExc_ValueError)) throw;
        return text;
    }
}

void register_messages(py::module_& m)
{
    py::class_<PyMessages, std::shared_ptr<PyMessages>>(
        m, "Messages",
        "Device.messages(): state changes (kiv.State) and notification bodies (parsed JSON, or the text "
        "where it is not JSON) in their order; ends once the Device is closed.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", [](PyMessages& q) { return q.next(-1, true); })
        .def(
            "next", [](PyMessages& q, py::object timeout) { return q.next(seconds_or_forever(timeout), false); },
            py::arg("timeout") = py::none(),
            "The next item, waiting up to timeout seconds (None: no limit); kiv.TimeoutError, or "
            "kiv.ClosedError once the Device is closed and nothing is left.")
        .def_property_readonly("dropped", &PyMessages::dropped, "Items pushed out of the full queue.")
        .def_property_readonly("queued", &PyMessages::queued)
        .def("close", &PyMessages::close, "Stops collecting; what is queued can still be taken.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](PyMessages& q, py::args) {
            q.close();
            // False lets an exception raised inside the with block propagate.
            return false;
        });
}

}  // namespace kiv::python
