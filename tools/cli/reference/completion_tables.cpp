/*
 * Flattens the command tree into string maps that a shell function can query without walking a
 * tree. Each command adds its rows under its joined path, while values and delimiters have longer
 * keys such as "kiv stream --channel" or "kiv stream #0". Whoever reads the tables must build the
 * same keys while going through the typed words. The text helpers at the end serve the generated
 * scripts.
 */
#include "reference/completion_tables.h"

namespace kiv::cli {

namespace {

// "words:a b", "files", "dirs"; empty when there is nothing to offer.
std::string value_spec(const ArgumentEntry& argument)
{
    switch (argument.kind) {
    case ValueKind::Words: return "words:" + space_joined(argument.words);
    case ValueKind::Files: return "files";
    case ValueKind::Directories: return "dirs";
    case ValueKind::None:
    case ValueKind::Free: break;
    }
    return {};
}

// With nothing to offer, neither a value nor a delimiter is stored, so a missing key means no
// suggestions.
void add_value(CompletionTables& tables, const std::string& key, const ArgumentEntry& argument)
{
    const std::string spec = value_spec(argument);
    if (spec.empty()) return;
    tables.values[key] = spec;
    if (argument.delimiter != '\0') tables.delimiters[key] = std::string(1, argument.delimiter);
}

void add_option(CompletionTables& tables, const std::string& path, const ArgumentEntry& option)
{
    for (const std::string& name : option.names) {
        tables.options[path].push_back({name, option.description});
        if (option.kind == ValueKind::None) continue;
        // A value option is listed even when its values are unknown, as for a number: the shell
        // function must still skip the next word instead of counting it as a positional.
        tables.value_options[path].push_back(name);
        add_value(tables, path + " " + name, option);
    }
}

void add_command(CompletionTables& tables, const CommandEntry& command)
{
    const std::string path = command.joined_path();
    for (const CommandEntry& sub : command.subcommands) {
        tables.subcommands[path].push_back({sub.path.back(), sub.description});
        for (const std::string& alias : sub.aliases) {
            tables.subcommands[path].push_back({alias, sub.description});
            // An alias is offered like a name, but rows exist only under real names, so the reader
            // has to translate it before extending the path.
            tables.aliases[path + " " + alias] = sub.path.back();
        }
    }
    for (const ArgumentEntry& option : command.options) add_option(tables, path, option);
    // Inherited options are stored again under this command's path, which spares the shell a
    // search through the parents.
    for (const ArgumentEntry& option : command.inherited) add_option(tables, path, option);
    for (size_t index = 0; index < command.positionals.size(); ++index) {
        const ArgumentEntry& positional = command.positionals[index];
        add_value(tables, path + " #" + std::to_string(index), positional);
        if (positional.repeats) tables.last_positional[path] = static_cast<int>(index);
    }
}

}  // namespace

CompletionTables completion_tables(const CommandEntry& root)
{
    CompletionTables tables;
    for (const CommandEntry* command : all_commands(root)) add_command(tables, *command);
    return tables;
}

std::string single_quoted(const std::string& text)
{
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so each one closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string with_program(std::string text, const std::string& program)
{
    // The search resumes behind the inserted name, so the loop ends even if that name contained
    // the marker.
    for (size_t at = text.find("@P@"); at != std::string::npos; at = text.find("@P@", at + program.size()))
        text.replace(at, 3, program);
    return text;
}

std::string space_joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

}  // namespace kiv::cli
