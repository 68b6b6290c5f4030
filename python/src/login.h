// Device login that Ctrl-C can end: the library's login runs on a worker
// thread while the Python thread waits for it in short slices with the GIL
// released, running signal handlers between them.
#pragma once

#include <functional>

#include "common.h"

namespace kiv::python {

// Logs in as kiv::Device::login(options) does. When a signal handler raises
// meanwhile, the login is abandoned and the exception propagates: silence()
// runs (GIL held), after which the login's handlers must not call Python,
// and whatever the login produces is logged out in the background.
kiv::Result<kiv::Device> login(const kiv::LoginOptions& options, std::function<void()> silence);

// At exit (GIL held): abandons the logins under way the same way and refuses
// new ones (the exit hook then waits for the workers, see background.h).
void abandon_every_login();

}  // namespace kiv::python
