// kiv.Layout and kiv.ChannelLayout: what each channel's payload holds.
#pragma once

#include "common.h"

namespace kiv::python {

// The layout argument of a login: None for the C++ default (the file
// KIV_LAYOUT names, else the documented table), a kiv.Layout, or the path of
// a layout file (str or os.PathLike). A bad file raises kiv.BadLayoutError.
kiv::Layout layout_argument(const py::object& layout);

// A channel given by number or by a name of the layout; ValueError naming
// the valid names for an unknown one.
int channel_argument(const kiv::Layout& layout, const py::object& channel);

}  // namespace kiv::python
