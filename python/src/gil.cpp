// The GIL at the interpreter's exit. Once finalisation has begun, a thread
// that takes the GIL back is ended by pthread_exit, and its unwinding through
// a C++ destructor or noexcept frame aborts the process. So the package's
// threads pass a gate on their way back to the GIL: the exit hook closes it
// and waits for the threads already past it to hold the GIL (and for those
// in an ExitHold to leave it). From then on a
// Python thread that would take the GIL back waits for ever instead (it is a
// daemon thread: the process is ending), and a library thread leaves Python
// alone.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common.h"

namespace kiv::python {

namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable settled;
    bool open = true;
    int passing = 0;  // past the gate, not yet holding the GIL or in an ExitHold
    std::thread::id exiting;
};

Gate& gate()
{
    static Gate* g = new Gate;  // threads parked at exit still refer to it
    return *g;
}

enum class Pass { Through, Exiting, Refused };

Pass pass_gate()
{
    Gate& g = gate();
    std::lock_guard<std::mutex> lock(g.mutex);
    if (g.open) {
        ++g.passing;
        return Pass::Through;
    }
    return std::this_thread::get_id() == g.exiting ? Pass::Exiting : Pass::Refused;
}

void passed_gate()
{
    Gate& g = gate();
    std::lock_guard<std::mutex> lock(g.mutex);
    if (--g.passing == 0) g.settled.notify_all();
}

[[noreturn]] void park()
{
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace

void take_gil_back(PyThreadState* saved)
{
    switch (pass_gate()) {
    case Pass::Through:
        PyEval_RestoreThread(saved);
        passed_gate();
        return;
    case Pass::Exiting: PyEval_RestoreThread(saved); return;
    case Pass::Refused: park();
    }
}

PythonEntry::PythonEntry()
{
    if (!Py_IsInitialized()) return;
    if (PyGILState_Check()) {
        entered_ = true;
        return;
    }
    if (pass_gate() != Pass::Through) return;
    gil_.emplace();
    passed_gate();
    entered_ = true;
}

ExitHold::ExitHold()
{
    switch (pass_gate()) {
    case Pass::Through: counted_ = true; return;
    case Pass::Exiting: return;
    case Pass::Refused: PyEval_SaveThread(); park();
    }
}

ExitHold::~ExitHold()
{
    if (counted_) passed_gate();
}

void close_python_gate()
{
    PyThreadState* saved = PyEval_SaveThread();
    {
        Gate& g = gate();
        std::unique_lock<std::mutex> lock(g.mutex);
        g.open = false;
        g.exiting = std::this_thread::get_id();
        g.settled.wait(lock, [&] { return g.passing == 0; });
    }
    PyEval_RestoreThread(saved);
}

}  // namespace kiv::python
