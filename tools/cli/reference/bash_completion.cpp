/*
 * Generates a bash completion script from the command tree: lookup tables written as associative
 * arrays, then fixed shell functions that read them. The functions walk the typed words to build a
 * command path such as "kiv stream", and use it, alone or followed by a word, an option or "#N",
 * as the table key. Table names and key forms must therefore match between the C++ calls and the
 * shell text.
 */
#include <sstream>

#include "reference/completion_tables.h"
#include "reference/shell_completion.h"

namespace kiv::cli {

namespace {

// Keeps the names and drops the descriptions, which the script has no use for.
std::vector<std::string> names_of(const std::vector<Described>& described)
{
    std::vector<std::string> names;
    for (const Described& entry : described) names.push_back(entry.first);
    return names;
}

// Writes one map as a shell array, with `text` turning each value into a string. -A allows keys
// with spaces, and -g keeps the array global even when the script is sourced inside a function.
template <typename Value, typename Text>
void print_table(std::ostream& out, const std::string& name, const std::map<std::string, Value>& table, Text text)
{
    out << "declare -gA " << name << "=(\n";
    // Keys and values are quoted so that the shell takes them literally when it reads the script.
    for (const auto& [key, value] : table)
        out << "    [" << single_quoted(key) << "]=" << single_quoted(text(value)) << "\n";
    out << ")\n";
}

// The walk over the words typed so far, in the shell's own terms: which
// command they reach, whether the word under the cursor is an option's value
// or the N-th positional, and what to offer for it. `@P@` is the program.
const char* const kFunctions = R"(
# Offers the values `spec` names ("words:a b", "files", "dirs") that start
# with `cur`; after `delimiter` (a list in one word) the next item of the list.
_@P@_value() {
    local spec=$1 cur=$2 delimiter=$3 prefix=
    if [[ -n $delimiter && $cur == *"$delimiter"* ]]; then
        prefix=${cur%"$delimiter"*}$delimiter
        cur=${cur##*"$delimiter"}
    fi
    case $spec in
    words:*) COMPREPLY+=($(compgen -P "$prefix" -W "${spec#words:}" -- "$cur")) ;;
    files)
        compopt -o filenames 2>/dev/null
        COMPREPLY+=($(compgen -f -- "$cur"))
        ;;
    dirs)
        compopt -o filenames 2>/dev/null
        COMPREPLY+=($(compgen -d -- "$cur"))
        ;;
    esac
}

_@P@() {
    local cur=${COMP_WORDS[COMP_CWORD]} command_path=@P@ word option= positional=0 i
    COMPREPLY=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == -?* ]]; then
            [[ " ${_@P@_value_options[$command_path]} " == *" $word "* ]] || continue
            # bash splits "--option=value" at the '='.
            if [[ ${COMP_WORDS[i + 1]} == = ]]; then
                ((i++))
                if ((i == COMP_CWORD)); then
                    option=$word cur=
                    break
                fi
            fi
            ((i + 1 == COMP_CWORD)) && option=$word
            ((i++))
        elif [[ " ${_@P@_subcommands[$command_path]} " == *" $word "* ]]; then
            command_path+=" ${_@P@_aliases[$command_path $word]:-$word}"
            positional=0
        else
            ((positional++))
        fi
    done
    if [[ -n $option ]]; then
        _@P@_value "${_@P@_values[$command_path $option]}" "$cur" "${_@P@_delimiters[$command_path $option]}"
        return 0
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${_@P@_options[$command_path]}" -- "$cur"))
        return 0
    fi
    local last=${_@P@_last_positional[$command_path]}
    [[ -n $last ]] && ((positional > last)) && positional=$last
    _@P@_value "${_@P@_values[$command_path #$positional]}" "$cur" ""
    COMPREPLY+=($(compgen -W "${_@P@_subcommands[$command_path]}" -- "$cur"))
    return 0
}

complete -F _@P@ @P@
)";

}  // namespace

std::string bash_completion(const CommandEntry& root)
{
    // The root's path must not be empty; its first element names the program and prefixes each
    // table and function.
    const std::string program = root.path.front();
    const CompletionTables tables = completion_tables(root);
    const auto names = [](const std::vector<Described>& list) { return space_joined(names_of(list)); };
    const auto words = [](const std::vector<std::string>& list) { return space_joined(list); };
    const auto same = [](const std::string& text) { return text; };
    const auto number = [](int value) { return std::to_string(value); };
    std::ostringstream out;
    out << "# bash completion for " << program << ", generated from its own definitions by `" << program
        << " completion bash`.\n# Source it, or install it as share/bash-completion/completions/" << program << ".\n\n";
    // Names are joined by spaces because the walk looks for " word " inside the padded list.
    print_table(out, "_" + program + "_subcommands", tables.subcommands, names);
    // Maps a path plus the typed alias to the name used in later keys; a word without an entry
    // stands for itself.
    print_table(out, "_" + program + "_aliases", tables.aliases, same);
    print_table(out, "_" + program + "_options", tables.options, names);
    // Tells the walk which options consume the next word. In "kiv --port 5000 stream", 5000 is
    // skipped as the value of --port; otherwise it would count as a positional.
    print_table(out, "_" + program + "_value_options", tables.value_options, words);
    // Keyed by path and option, or by path and "#N" with N counted from 0 after the last
    // subcommand.
    print_table(out, "_" + program + "_values", tables.values, same);
    // With a comma as delimiter, "1,2" is split into the prefix "1," and the item "2"; only the
    // item is matched against the words, and the prefix is put back before each match.
    print_table(out, "_" + program + "_delimiters", tables.delimiters, same);
    // Caps the positional index, so extra arguments get the offers of the last one: with a cap of
    // 1, the fourth argument (index 3) looks up "#1". An empty entry means no cap.
    print_table(out, "_" + program + "_last_positional", tables.last_positional, number);
    out << with_program(kFunctions, program);
    return out.str();
}

}  // namespace kiv::cli
