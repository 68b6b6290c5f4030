// Work the extension hands to threads of its own: a close that a handler's
// thread cannot do (it would wait for itself). The interpreter's exit waits
// for all of it.
#pragma once

#include <functional>
#include <memory>

namespace kiv::python {

// Runs work on a new thread; its captures are released on that thread
// before it counts as done. False when no thread could be started (the work
// has not run then).
[[nodiscard]] bool run_in_background(std::function<void()> work);

// Returns once every piece of work handed over so far has ended; called
// without the GIL, which the work may need.
void wait_for_background_work();

// Where no thread can be started for it: an object that this thread must
// not close nor destroy is left open rather than waited for by itself.
template <class T>
void keep_for_ever(const std::shared_ptr<T>& object)
{
    new std::shared_ptr<T>(object);
}

}  // namespace kiv::python
