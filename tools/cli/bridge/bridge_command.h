// `kiv bridge`: registered beside the other subcommands.
#pragma once

#include "commands/commands.h"

namespace kiv::cli {

void register_bridge(CLI::App& app, Context& context);

}  // namespace kiv::cli
