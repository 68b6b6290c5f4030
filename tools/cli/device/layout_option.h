// --layout FILE: what each channel of the device carries, for every
// subcommand; without it the file KIV_LAYOUT names, else the documented
// device's table.
#pragma once

#include <CLI/CLI.hpp>

#include <kiv/layout.hpp>

namespace kiv::cli {

// Adds the option to `app` and fills `layout` once parsing is complete, before
// any subcommand runs. A file that cannot be read or describes no valid
// layout is a usage error naming the file and the field.
void add_layout_option(CLI::App& app, kiv::Layout& layout);

}  // namespace kiv::cli
