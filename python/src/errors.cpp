// kiv::Error -> the kiv.Error subclass of its kind (classes in kiv/_errors.py).
#include "common.h"

namespace kiv::python {

namespace {

// The kind as Python code names it.
const char* kind_name(kiv::Errc kind)
{
    // There is no default label, so a compiler that checks enum switches can point out a kind that
    // has no name here. A value outside the listed ones reaches the return below.
    switch (kind) {
    case kiv::Errc::DeviceStatus: return "device_status";
    case kiv::Errc::Unreadable: return "unreadable";
    case kiv::Errc::NoExchange: return "no_exchange";
    case kiv::Errc::NotComposed: return "not_composed";
    case kiv::Errc::NoDevice: return "no_device";
    case kiv::Errc::NotConnected: return "not_connected";
    case kiv::Errc::NoLibrary: return "no_library";
    case kiv::Errc::Closed: return "closed";
    case kiv::Errc::ChannelInUse: return "channel_in_use";
    case kiv::Errc::TooManyStreams: return "too_many_streams";
    case kiv::Errc::StreamNotStarted: return "stream_not_started";
    case kiv::Errc::TooLarge: return "too_large";
    case kiv::Errc::Timeout: return "timeout";
    case kiv::Errc::NoQueue: return "no_queue";
    case kiv::Errc::Undecodable: return "undecodable";
    case kiv::Errc::BadLayout: return "bad_layout";
    case kiv::Errc::UnknownHost: return "unknown_host";
    }
    return "unknown";
}

void set_python_error(const kiv::Error& error, const std::string& words)
{
    // Python code on a thread that may be a daemon thread meeting the exit.
    ExitHold hold;
    py::object make = py::module_::import("kiv._errors").attr("_from_native");
    py::object exc = make(words, kind_name(error.kind), error.result, error.call, error.detail);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
}

}  // namespace

void register_errors(py::module_&)
{
    // The rethrow recovers the exception's type. Anything other than NativeError is not caught
    // here, so it leaves the lambda and pybind11 offers it to the next translator.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const NativeError& e) {
            try {
                set_python_error(e.error, e.text);
            } catch (py::error_already_set& inner) {
                // Building the exception failed, so Python gets that failure instead; the bound
                // call still ends with an error set.
                inner.restore();
            }
        }
    });
}

}  // namespace kiv::python
