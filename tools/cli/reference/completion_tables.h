// The command tree as lookup tables keyed by command path ("kiv stream"),
// which the bash and zsh completion functions read: the same data in both
// shells, only the syntax differs.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "reference/command_tree.h"

namespace kiv::cli {

// A name a shell may offer and what --help says of it.
using Described = std::pair<std::string, std::string>;

struct CompletionTables {
    // Subcommand names (aliases too) of each command path.
    std::map<std::string, std::vector<Described>> subcommands;
    // The name a subcommand's alias stands for, keyed "PATH alias": the
    // tables know a command by its name only.
    std::map<std::string, std::string> aliases;
    // Every option name a command takes, its own and those it inherits.
    std::map<std::string, std::vector<Described>> options;
    // The option names among those whose value is the next word.
    std::map<std::string, std::vector<std::string>> value_options;
    // What to offer for a value, keyed "PATH --option" or "PATH #N" (the
    // N-th positional, from 0): "words:a b c", "files" or "dirs".
    std::map<std::string, std::string> values;
    // The separator of a value that lists several in one word, by the same key.
    std::map<std::string, std::string> delimiters;
    // For a command whose last positional takes every word left, its number.
    std::map<std::string, int> last_positional;
};

CompletionTables completion_tables(const CommandEntry& root);

// `text` in single quotes, for bash and zsh alike.
std::string single_quoted(const std::string& text);

// `text` with each @P@ replaced by the program's name.
std::string with_program(std::string text, const std::string& program);

// Words joined by spaces.
std::string space_joined(const std::vector<std::string>& words);

}  // namespace kiv::cli
