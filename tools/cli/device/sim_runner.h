// Finds kiv-sim and starts it for `kiv demo`.
#pragma once

#include <string>
#include <vector>

#include "sim_launcher.h"

namespace kiv::cli {

// kiv-sim next to this program (installed or in the build tree), or on PATH.
std::string find_simulator();

// Finds kiv-sim and starts it with `arguments`, its log discarded so that it
// does not mix with the tool's output; `path` tells where it was found. False
// (with `error` set) when it cannot be found, started or understood.
bool start_simulator(kiv::sim::SimLauncher& sim, const std::vector<std::string>& arguments, std::string& path,
                     std::string& error);

}  // namespace kiv::cli
