// Completion scripts for bash and zsh, generated from the command tree.
#pragma once

#include <string>

#include "reference/command_tree.h"

namespace kiv::cli {

// A script to source, or to install as share/bash-completion/completions/NAME;
// it defines _NAME and registers it for the program.
std::string bash_completion(const CommandEntry& root);

// The function file _NAME for zsh's fpath (share/zsh/site-functions/_NAME),
// which compinit loads; sourced after compinit, it registers itself.
std::string zsh_completion(const CommandEntry& root);

}  // namespace kiv::cli
