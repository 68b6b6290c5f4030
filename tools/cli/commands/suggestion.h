// "Did you mean": the name a mistyped word was most likely meant to be.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kiv::cli {

// The name closest to `word` by edits (insert, delete, replace or swap two
// neighbours), if one is close enough to be a slip: at most one edit for
// short words, two from six letters on; a name that starts with `word`
// counts too. Ties go to the first name.
std::optional<std::string> closest_name(const std::string& word, const std::vector<std::string>& names);

// "a, b, c".
std::string joined(const std::vector<std::string>& names);

// The first word of the command line that stands where a subcommand must and
// names none ("kiv infoo", "kiv cmd rebot"), said with the subcommands there
// and the one most likely meant; nothing when every subcommand is known.
std::optional<std::string> mistyped_subcommand(CLI::App& app, int argc, const char* const* argv);

}  // namespace kiv::cli
