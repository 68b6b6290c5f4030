// What readers and writers of both recording formats say about a recording
// besides its frames.
#pragma once

#include <map>
#include <string>

namespace kiv::recording {

enum class Format { kMcap, kKivrec };

// MCAP metadata records by name; a .kivrec recording holds none.
using Metadata = std::map<std::string, std::map<std::string, std::string>>;

}  // namespace kiv::recording
