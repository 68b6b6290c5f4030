// `kiv view`: registered beside the other subcommands.
#pragma once

#include "commands/commands.h"

namespace kiv::cli {

void register_view(CLI::App& app, Context& context);

}  // namespace kiv::cli
