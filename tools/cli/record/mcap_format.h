// The MCAP pieces the writer shares with the recording readers, under the
// tool's own namespace.
#pragma once

#include "recording/mcap_format.h"

namespace kiv::cli {
namespace mcap = ::kiv::recording::mcap;
}  // namespace kiv::cli
