/*
 * Generates the zsh completion script: a header, the completion tables as associative arrays, then
 * a fixed function text with the program's name filled in. At completion time that function goes
 * through the words before the cursor, extends the command path at each subcommand and counts
 * positionals, then looks up the path in the arrays. The array names printed in zsh_completion()
 * and those used in kFunctions must therefore stay the same.
 */
#include <sstream>

#include "reference/completion_tables.h"
#include "reference/shell_completion.h"

namespace kiv::cli {

namespace {

// "name:description" lines for _describe, whose names escape ':'.
std::string described_lines(const std::vector<Described>& list)
{
    std::string text;
    for (const auto& [name, description] : list) {
        std::string escaped;
        // _describe splits an entry at its first unescaped colon, so one inside a name would cut
        // the name short.
        for (char c : name) escaped += c == ':' ? std::string("\\:") : std::string(1, c);
        // Entries are separated by newlines because the function splits them again with zsh's (f)
        // flag, one entry per line.
        text += (text.empty() ? "" : "\n") + escaped + ":" + description;
    }
    return text;
}

// The function looks for a typed word between spaces in this list, which is how it tells a
// subcommand from a positional. Aliases are in the list too, so they are recognised before being
// translated.
std::string names_joined(const std::vector<Described>& list)
{
    std::string text;
    for (const Described& entry : list) text += (text.empty() ? "" : " ") + entry.first;
    return text;
}

// `text` turns a table's value into the one string that a zsh array element can hold. Keys are
// quoted as well, since they contain spaces and '#'.
template <typename Value, typename Text>
void print_table(std::ostream& out, const std::string& name, const std::map<std::string, Value>& table, Text text)
{
    // When compinit loads the file, its body runs inside a function, where a plain typeset would
    // make the arrays local; -g keeps them for later completions.
    out << "typeset -gA " << name << "\n" << name << "=(\n";
    for (const auto& [key, value] : table)
        out << "    " << single_quoted(key) << " " << single_quoted(text(value)) << "\n";
    out << ")\n";
}

// The same walk as the bash function's, over zsh's `words` and `CURRENT`
// (1-based; words[1] is the program). `@P@` is the program.
const char* const kFunctions = R"(
# Offers the values `spec` names ("words:a b", "files", "dirs"); after
# `delimiter` (a list in one word) the next item of the list.
_@P@_value() {
    local spec=$1 delimiter=$2
    local -a choices
    [[ -n $delimiter ]] && compset -P "*${delimiter}"
    case $spec in
    words:*)
        choices=(${=spec#words:})
        compadd -a choices
        ;;
    files) _files ;;
    dirs) _files -/ ;;
    esac
}

_@P@() {
    local command_path=@P@ word option= i
    local -i positional=0
    local -a described
    for ((i = 2; i < CURRENT; i++)); do
        word=${words[i]}
        if [[ $word == -?* ]]; then
            [[ " ${_@P@_value_options[$command_path]} " == *" $word "* ]] || continue
            ((i + 1 == CURRENT)) && option=$word
            ((i++))
        elif [[ " ${_@P@_subcommand_names[$command_path]} " == *" $word "* ]]; then
            command_path+=" ${_@P@_aliases[$command_path $word]:-$word}"
            positional=0
        else
            ((positional++))
        fi
    done
    # "--option=value" in one word.
    if [[ -z $option && ${words[CURRENT]} == -*=* ]]; then
        option=${words[CURRENT]%%=*}
        compset -P '*='
    fi
    if [[ -n $option ]]; then
        _@P@_value "${_@P@_values[$command_path $option]}" "${_@P@_delimiters[$command_path $option]}"
        return
    fi
    if [[ ${words[CURRENT]} == -* ]]; then
        described=(${(f)_@P@_options[$command_path]})
        _describe -t options option described
        return
    fi
    local last=${_@P@_last_positional[$command_path]}
    [[ -n $last ]] && ((positional > last)) && positional=$last
    _@P@_value "${_@P@_values[$command_path #$positional]}" ""
    described=(${(f)_@P@_subcommands[$command_path]})
    ((${#described})) && _describe -t commands subcommand described
    return 0
}

# Loaded by compinit from fpath, the file's body runs as _@P@; sourced, it
# registers the function.
if [[ $funcstack[1] == _@P@ ]]; then
    _@P@ "$@"
else
    compdef _@P@ @P@
fi
)";

}  // namespace

std::string zsh_completion(const CommandEntry& root)
{
    const std::string program = root.path.front();
    const CompletionTables tables = completion_tables(root);
    const auto words = [](const std::vector<std::string>& list) { return space_joined(list); };
    const auto same = [](const std::string& text) { return text; };
    const auto number = [](int value) { return std::to_string(value); };
    std::ostringstream out;
    // compinit looks for the #compdef tag on the first line of a file, so nothing may be printed
    // before it.
    out << "#compdef " << program << "\n# zsh completion for " << program << ", generated from its own definitions by `"
        << program << " completion zsh`.\n# Install it as "
        << "share/zsh/site-functions/_" << program << " (a folder of fpath), or source it after compinit.\n\n";
    // The same map is printed twice: with descriptions for the menu, and below as bare names for
    // matching typed words.
    print_table(out, "_" + program + "_subcommands", tables.subcommands, described_lines);
    print_table(out, "_" + program + "_subcommand_names", tables.subcommands, names_joined);
    print_table(out, "_" + program + "_aliases", tables.aliases, same);
    print_table(out, "_" + program + "_options", tables.options, described_lines);
    print_table(out, "_" + program + "_value_options", tables.value_options, words);
    print_table(out, "_" + program + "_values", tables.values, same);
    print_table(out, "_" + program + "_delimiters", tables.delimiters, same);
    // Where the last positional repeats, the function lowers a higher count to this number: with 1
    // stored, the fourth positional (index 3) looks up "#1".
    print_table(out, "_" + program + "_last_positional", tables.last_positional, number);
    // The functions come after the arrays because the last lines of their text may call the
    // completion at once, and it reads the arrays.
    out << with_program(kFunctions, program);
    return out.str();
}

}  // namespace kiv::cli
