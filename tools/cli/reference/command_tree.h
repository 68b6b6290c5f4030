// The command tree as --help shows it, read once from the CLI11 definitions:
// the source of the shell completions and of the manual page, so that what
// they offer is what the program takes.
#pragma once

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <vector>

namespace kiv::cli {

// What a shell may offer as an argument's value.
enum class ValueKind {
    None,         // a flag: no value
    Free,         // a value with nothing to offer (a number, a path on the device)
    Words,        // one of `words`
    Files,        // a file name
    Directories,  // a folder name
};

struct ArgumentEntry {
    // "--channel", "-y" for an option; empty for a positional.
    std::vector<std::string> names;
    // An option's value, or the positional's name: "CHANNEL", "INT", "record".
    std::string value_name;
    std::string description;
    ValueKind kind = ValueKind::None;
    std::vector<std::string> words;
    bool words_from_check = false;  // the option's own check lists them (not the layout in force)
    std::string default_text;
    char delimiter = '\0';  // several values in one word, split at this
    bool required = false;
    bool repeats = false;  // a positional that takes every word left
};

struct CommandEntry {
    std::vector<std::string> path;  // {"kiv", "cmd", "reboot"}
    std::vector<std::string> aliases;
    std::string description;
    std::string footer;  // empty when it only repeats the footer above
    std::vector<ArgumentEntry> options;
    // Options of the commands above that this one takes too.
    std::vector<ArgumentEntry> inherited;
    std::vector<ArgumentEntry> positionals;
    std::vector<CommandEntry> subcommands;
    bool needs_subcommand = false;

    std::string joined_path() const;
};

// Value names (CLI11 type names) whose values are known words, such as
// "CHANNEL" and the names of the layout in force. "FILE" and "DIR" values are
// file and folder names.
using WordsByValueName = std::map<std::string, std::vector<std::string>>;

// Options and subcommands of the help group "" (hidden ones) are left out.
CommandEntry command_tree(CLI::App& app, const std::string& program, const WordsByValueName& words);

// Every command of the tree, `root` first, parents before their subcommands.
std::vector<const CommandEntry*> all_commands(const CommandEntry& root);

}  // namespace kiv::cli
