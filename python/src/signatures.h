// Text signatures (__text_signature__) for the extension's functions.
#pragma once

#include "common.h"

namespace kiv::python {

// Gives every function of the module and of its classes the text signature
// that inspect.signature reads, made from its py::arg names and defaults.
void add_text_signatures(py::module_& m);

}  // namespace kiv::python
