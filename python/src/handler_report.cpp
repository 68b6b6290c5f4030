/*
 * Keeps a failing handler from flooding the host's error output, using one atomic counter and one
 * flag. raised() counts each exception and shows or drops it; say_once() later reads the count to
 * decide whether a summary is due.
 */
#include "handler_report.h"

#include "common.h"

namespace kiv::python {

void HandlerReport::raised(py::error_already_set& error)
{
    if (raised_.fetch_add(1, std::memory_order_relaxed) == 0) {
        error.discard_as_unraisable(where_.c_str());
        return;
    }
    // Restoring moves the exception out of the C++ object into the interpreter, where clearing
    // drops it and leaves no error set.
    error.restore();
    PyErr_Clear();
}

void HandlerReport::say_once(const std::string& owner)
{
    const std::uint64_t count = raised_.load(std::memory_order_relaxed);
    // A count of 1 was already shown in full. The exchange lets just one caller past, even if two
    // close at once.
    if (count < 2 || said_.exchange(true)) return;
    PythonEntry python;
    if (!python) return;
    const std::string line = "kiv: the " + where_ + " " + owner + " raised " + std::to_string(count) +
                             " exceptions; only the first was shown (all are counted in handler_errors)\n";
    // Through sys.stderr, wherever the host has put it.
    try {
        py::object stderr_file = py::module_::import("sys").attr("stderr");
        if (!stderr_file.is_none()) stderr_file.attr("write")(line);
    } catch (py::error_already_set& failed) {
        failed.discard_as_unraisable(where_.c_str());
    }
}

}  // namespace kiv::python
