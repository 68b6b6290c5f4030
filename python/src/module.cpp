// The extension module kiv._kiv; the package kiv (kiv/__init__.py) re-exports it.
#include "common.h"
#include "signatures.h"

#ifndef KIV_PYTHON_VERSION
// Fallback for a build that passes no version of its own; __version__ then reads "0".
#define KIV_PYTHON_VERSION "0"
#endif

namespace kiv::python {

namespace {

// One counter per thread, so a handler running on one thread leaves in_handler() false on the
// others. It counts rather than flags because scopes can nest: 1, 2, then back to 1 still means
// inside a handler.
thread_local int t_handler_depth = 0;

}  // namespace

bool in_handler() { return t_handler_depth > 0; }
HandlerScope::HandlerScope() { ++t_handler_depth; }
HandlerScope::~HandlerScope() { --t_handler_depth; }

}  // namespace kiv::python

PYBIND11_MODULE(_kiv, m)
{
    using namespace kiv::python;
    m.doc() = "kiv_sdk for Python: the extension part of the package kiv.";
    m.attr("__version__") = KIV_PYTHON_VERSION;
    // Bound as a function, so the library is asked at each call, whereas __version__ is fixed when
    // the module is compiled.
    m.def("sdk_version", &kiv::Library::version, "NET_KIV_SDK_VERSION of the library in use.");
    m.attr("MAX_PAYLOAD") = NET_KIV_MAX_PAYLOAD;

    py::enum_<kiv::State>(m, "State", "Connection states of the notification channel.")
        .value("CONNECTED", kiv::State::Connected)
        .value("DISCONNECTED", kiv::State::Disconnected)
        .value("ERROR", kiv::State::Error)
        .value("STOPPED", kiv::State::Stopped);
    document_enum_properties(m.attr("State"),
                             "The state's number, NET_KIV_STATE_* of the C header (1 connected, 0 disconnected, "
                             "-1 error, -2 stopped).");
    py::enum_<kiv::Action>(m, "Action", "Actions of Device.algorithm_control.")
        .value("DISABLE", kiv::Action::Disable)
        .value("ENABLE", kiv::Action::Enable)
        .value("REBOOT", kiv::Action::Reboot)
        .value("RESET", kiv::Action::Reset);
    document_enum_properties(m.attr("Action"),
                             "The number the device is sent: 0 disable, 1 enable, 2 reboot, 3 reset.");

    // Exit hooks run last first: the Devices are closed (their last handlers
    // still run), and only then is the GIL closed to every other thread.
    py::module_::import("atexit").attr("register")(py::cpp_function(&close_python_gate));

    // These calls stay below the atexit registration: a hook that one of them adds is then
    // registered later and runs before close_python_gate.
    register_errors(m);
    register_records(m);
    register_layout(m);
    register_frames(m);
    // RecordedFrame names kiv::Frame as its base, and pybind11 fails the import if a base is not
    // registered yet, so this must follow the registration of kiv::Frame.
    register_recordings(m);
    register_streams(m);
    register_device(m);
    add_text_signatures(m);
}
