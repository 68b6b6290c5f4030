// Shared pieces of the extension module kiv._kiv: errors on their way to
// Python, the GIL around waits, and Python objects that the library's threads
// may hold.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <kiv/kiv.hpp>

#include "handler_report.h"

namespace py = pybind11;

namespace kiv::python {

// A kiv::Error on its way out; the translator turns it into the matching
// kiv.Error subclass (kiv/_errors.py).
struct NativeError : std::exception {
    explicit NativeError(kiv::Error e) : error(std::move(e)), text(error.message()) {}
    const char* what() const noexcept override { return text.c_str(); }
    kiv::Error error;
    std::string text;
};

[[noreturn]] inline void raise(const kiv::Error& error) { throw NativeError(error); }

template <class T>
T take(kiv::Result<T>&& result)
{
    if (!result) raise(result.error());
    return std::move(*result);
}

inline void check(const kiv::Result<void>& result)
{
    if (!result) raise(result.error());
}

// Takes the GIL back after PyEval_SaveThread, in a frame that need not
// unwind: once the interpreter has begun to exit, any thread but the exiting
// one waits here for ever rather than meet finalisation (gil.cpp).
void take_gil_back(PyThreadState* saved);

// Holds the interpreter's exit off while this thread, which holds the GIL,
// runs Python code from C++ frames that pthread_exit must not unwind: an
// exception translator runs inside pybind11's catch-all, which would swallow
// that unwinding and abort the process. Once the exit hook has closed the
// gate, any thread but the exiting one parks here instead, the GIL released.
class ExitHold {
public:
    ExitHold();
    ~ExitHold();
    ExitHold(const ExitHold&) = delete;
    ExitHold& operator=(const ExitHold&) = delete;

private:
    bool counted_ = false;
};

// Releases the GIL only where it is held (destructors run both ways).
class ReleaseIfHeld {
public:
    ReleaseIfHeld() : saved_(Py_IsInitialized() && PyGILState_Check() ? PyEval_SaveThread() : nullptr) {}
    ~ReleaseIfHeld()
    {
        if (saved_) take_gil_back(saved_);
    }
    ReleaseIfHeld(const ReleaseIfHeld&) = delete;
    ReleaseIfHeld& operator=(const ReleaseIfHeld&) = delete;

private:
    PyThreadState* saved_;
};

// Runs fn with the GIL released: the library's waits must not stop the
// interpreter's other threads, nor the handlers that need the GIL.
template <class Fn>
auto unlocked(Fn&& fn) -> decltype(fn())
{
    ReleaseIfHeld release;
    return fn();
}

// The GIL for a thread of the library's (or any thread that may or may not
// hold it): held from here to the end of the scope, unless the interpreter
// has begun to exit, when the thread must leave Python alone.
class PythonEntry {
public:
    PythonEntry();
    PythonEntry(const PythonEntry&) = delete;
    PythonEntry& operator=(const PythonEntry&) = delete;
    explicit operator bool() const { return entered_; }

private:
    bool entered_ = false;
    std::optional<py::gil_scoped_acquire> gil_;
};

// The module's last exit hook: from here on no thread but this one takes the GIL.
void close_python_gate();

// A Python object that C++ code may copy and drop on any thread: the last
// owner takes the GIL to release it (and leaks it once the interpreter is
// shutting down, when the GIL may no longer be taken). Read, cleared and
// visited only with the GIL held.
class PyRef {
public:
    PyRef() = default;
    explicit PyRef(py::object object) : object_(std::move(object)) {}
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    ~PyRef()
    {
        if (!object_) return;
        PythonEntry python;
        if (!python) {
            object_.release();
            return;
        }
        object_ = py::object();
    }
    const py::object& get() const { return object_; }
    explicit operator bool() const { return static_cast<bool>(object_); }

    // For the garbage collector (tp_traverse, tp_clear); null once cleared.
    PyObject* ptr() const { return object_.ptr(); }
    void clear() { py::object dropped = std::move(object_); }

private:
    py::object object_;
};

// Set while a handler runs on one of the library's threads: closing a Device
// or Stream there would wait for that very thread.
bool in_handler();

// Calls a Python handler with the GIL held. An exception it raises goes to
// sys.unraisablehook (printed by default) and is then counted by the C++
// layer through the C++ exception thrown here. With a report, only the
// handler's first exception is shown (handler_report.h).
template <class Fn>
void call_handler(const char* where, Fn&& fn);
template <class Fn>
void call_handler(HandlerReport& report, Fn&& fn);

// Seconds on the time.monotonic() clock (steady_clock is CLOCK_MONOTONIC on
// Linux); None for "none yet".
inline py::object monotonic(std::chrono::steady_clock::time_point when)
{
    if (when == std::chrono::steady_clock::time_point{}) return py::none();
    return py::float_(std::chrono::duration<double>(when.time_since_epoch()).count());
}

// pybind11 gives an enumeration's name and value properties no docstring of
// their own; `value` says what the number means for this enumeration.
inline void document_enum_properties(py::handle enumeration, const char* value)
{
    enumeration.attr("name").attr("__doc__") = "The member's name, in capitals as the class spells it.";
    enumeration.attr("value").attr("__doc__") = value;
}

void register_errors(py::module_& m);
void register_layout(py::module_& m);
void register_frames(py::module_& m);
void register_recordings(py::module_& m);
void register_records(py::module_& m);
void register_streams(py::module_& m);
void register_device(py::module_& m);

// Implementation of call_handler.
struct HandlerScope {
    HandlerScope();
    ~HandlerScope();
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
};

struct HandlerFailed : std::exception {
    const char* what() const noexcept override { return "a Python handler raised"; }
};

template <class Fn>
void call_guarded_handler(const char* where, HandlerReport* report, Fn&& fn)
{
    bool failed = false;
    {
        PythonEntry python;
        if (!python) return;
        HandlerScope scope;
        try {
            fn();
        } catch (py::error_already_set& e) {
            if (report)
                report->raised(e);
            else
                e.discard_as_unraisable(where);
            failed = true;
        } catch (const std::exception& e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
            py::error_already_set raised;
            if (report)
                report->raised(raised);
            else
                raised.discard_as_unraisable(where);
            failed = true;
        }
    }
    if (failed) throw HandlerFailed();
}

template <class Fn>
void call_handler(const char* where, Fn&& fn)
{
    call_guarded_handler(where, nullptr, std::forward<Fn>(fn));
}

template <class Fn>
void call_handler(HandlerReport& report, Fn&& fn)
{
    call_guarded_handler(report.where().c_str(), &report, std::forward<Fn>(fn));
}

}  // namespace kiv::python
