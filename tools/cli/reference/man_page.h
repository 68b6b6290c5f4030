// The manual page (man(7) macros) generated from the command tree: the
// options and subcommands --help shows, with their texts.
#pragma once

#include <string>

#include "reference/command_tree.h"

namespace kiv::cli {

// `version` goes in the page's header ("kiv 1.2.3").
std::string man_page(const CommandEntry& root, const std::string& version);

}  // namespace kiv::cli
