/*
 * Copies a CLI11 application into plain CommandEntry and ArgumentEntry values, from which the
 * manual page and the completion scripts are generated. command_tree() starts a recursion at the
 * root; for each command it reads the texts, turns the options into entries, adds what falls
 * through from the parent, and then descends. The order matters, because a subcommand takes its
 * inherited options from the parent entry that is being filled. all_commands() flattens the
 * finished tree into pointers, which stay valid only while that tree lives unchanged.
 */
#include "reference/command_tree.h"

namespace kiv::cli {

namespace {

// A flag takes no value (CLI11 sets its expected count to 0).
bool is_flag(const CLI::Option& option) { return option.get_expected_max() == 0; }

// "INT:INT in [1 - 65535]" -> "INT": the type, before the checks' words.
std::string value_type(const CLI::Option& option)
{
    const std::string full = option.get_type_name();
    // Without a colon, find() gives npos and substr() keeps the whole name, so "FILE" stays
    // "FILE".
    return full.substr(0, full.find(':'));
}

// "{a,b}" (CLI::IsMember) or "{a->1,b->2}" (CLI::IsMember over a map) ->
// {"a", "b"}; nothing for other descriptions.
std::vector<std::string> set_words(const std::string& description)
{
    std::vector<std::string> words;
    // The size test comes first because front() and back() need a non-empty string, and a lone "{"
    // must not count as both braces.
    if (description.size() < 2 || description.front() != '{' || description.back() != '}') return words;
    const std::string inner = description.substr(1, description.size() - 2);
    for (const std::string& item : CLI::detail::split(inner, ','))
        if (!item.empty()) words.push_back(item.substr(0, item.find("->")));
    return words;
}

// The words the option's checks accept, when a check lists them.
std::vector<std::string> listed_choices(CLI::Option& option)
{
    // The loop has no bound of its own: get_validator() throws OptionNotFound past the last check,
    // and that is the way out when no check lists words. The first check that lists some wins.
    for (int index = 0;; ++index) {
        CLI::Validator* check = nullptr;
        try {
            check = option.get_validator(index);
        } catch (const CLI::OptionNotFound&) {
            return {};
        }
        std::vector<std::string> words = set_words(check->get_description());
        if (!words.empty()) return words;
    }
}

// Words from the option's own check win over those known for its type name, and either wins over
// the "FILE" and "DIR" types. A flag returns early and keeps the default kind, None. If a
// "CHANNEL" option has no listing check but `known` has names for it, the kind is Words while
// words_from_check stays false, which keeps those names out of the manual page.
void set_value_kind(CLI::Option& option, const WordsByValueName& known, ArgumentEntry& entry)
{
    if (is_flag(option)) return;
    entry.words = listed_choices(option);
    entry.words_from_check = !entry.words.empty();
    const std::string type = value_type(option);
    if (entry.words.empty()) {
        const auto found = known.find(type);
        if (found != known.end()) entry.words = found->second;
    }
    if (!entry.words.empty())
        entry.kind = ValueKind::Words;
    else if (type == "FILE")
        entry.kind = ValueKind::Files;
    else if (type == "DIR")
        entry.kind = ValueKind::Directories;
    else
        entry.kind = ValueKind::Free;
}

ArgumentEntry argument_entry(CLI::Option& option, const WordsByValueName& known)
{
    ArgumentEntry entry;
    for (const std::string& name : option.get_snames()) entry.names.push_back("-" + name);
    for (const std::string& name : option.get_lnames()) entry.names.push_back("--" + name);
    // For a positional this is its own name, not its type. set_value_kind() reads the type again
    // from the option, so a positional named "record" of type FILE still gets the kind Files.
    entry.value_name = option.nonpositional() ? value_type(option) : option.get_name(true);
    if (is_flag(option)) entry.value_name.clear();
    entry.description = option.get_description();
    entry.default_text = option.get_default_str();
    entry.delimiter = option.get_delimiter();
    entry.required = option.get_required();
    entry.repeats = !option.nonpositional() && option.get_items_expected_max() > 1;
    set_value_kind(option, known, entry);
    return entry;
}

bool hidden(const std::string& group) { return group.empty(); }

// Positionals keep the order in which CLI11 returns them, since the completion tables number them
// by their index here.
void add_arguments(CLI::App& app, const WordsByValueName& known, CommandEntry& entry)
{
    for (CLI::Option* option : app.get_options([](CLI::Option* o) { return !hidden(o->get_group()); })) {
        ArgumentEntry argument = argument_entry(*option, known);
        (option->nonpositional() ? entry.options : entry.positionals).push_back(std::move(argument));
    }
}

bool has_name(const std::vector<ArgumentEntry>& options, const std::string& name)
{
    for (const ArgumentEntry& option : options)
        for (const std::string& taken : option.names)
            if (taken == name) return true;
    return false;
}

// The parent's options, less those whose names the command's own (its --help)
// or a nearer parent's take first.
void inherit_options(const CommandEntry& parent, CommandEntry& entry)
{
    // The parent's own options go before those it inherited itself, because the first to claim a
    // name keeps it. A parent's "-v, --verbose" under a command with its own "-v" is inherited as
    // "--verbose" alone; an option left with no name is dropped.
    std::vector<ArgumentEntry> offered = parent.options;
    offered.insert(offered.end(), parent.inherited.begin(), parent.inherited.end());
    for (ArgumentEntry& option : offered) {
        std::vector<std::string> free_names;
        for (const std::string& name : option.names)
            if (!has_name(entry.options, name) && !has_name(entry.inherited, name)) free_names.push_back(name);
        if (free_names.empty()) continue;
        option.names = std::move(free_names);
        entry.inherited.push_back(std::move(option));
    }
}

// The footer, when the command says more than the one above it.
std::string own_footer(const CLI::App& app)
{
    std::string footer = app.get_footer();
    // A CLI11 subcommand starts with a copy of its parent's footer, so equal text means that
    // nothing was added.
    if (app.get_parent() && footer == app.get_parent()->get_footer()) return {};
    const size_t first = footer.find_first_not_of("\n ");
    const size_t last = footer.find_last_not_of("\n ");
    return first == std::string::npos ? std::string() : footer.substr(first, last - first + 1);
}

// `parent` is null for the root and otherwise points to the caller's entry, which is still being
// built; it is used only during the call.
CommandEntry command_entry(CLI::App& app, std::vector<std::string> path, const CommandEntry* parent,
                           const WordsByValueName& known)
{
    CommandEntry entry;
    entry.path = std::move(path);
    entry.aliases = app.get_aliases();
    entry.description = app.get_description();
    entry.footer = own_footer(app);
    entry.needs_subcommand = app.get_require_subcommand_min() > 0;
    // The command's own options must be in place before inherit_options() checks names against
    // them, and both lists before the loop below hands this entry to the subcommands as their
    // parent.
    add_arguments(app, known, entry);
    if (parent && app.get_fallthrough()) inherit_options(*parent, entry);
    // CLI11 keeps option groups as subcommands without a name, which are no words to type. Passing
    // a filter also makes get_subcommands() look at the defined subcommands rather than those
    // parsed.
    const auto shown = [](CLI::App* sub) { return !sub->get_name().empty() && !hidden(sub->get_group()); };
    for (CLI::App* sub : app.get_subcommands(shown)) {
        std::vector<std::string> sub_path = entry.path;
        sub_path.push_back(sub->get_name());
        entry.subcommands.push_back(command_entry(*sub, std::move(sub_path), &entry, known));
    }
    return entry;
}

void collect(const CommandEntry& command, std::vector<const CommandEntry*>& out)
{
    out.push_back(&command);
    for (const CommandEntry& sub : command.subcommands) collect(sub, out);
}

}  // namespace

std::string CommandEntry::joined_path() const
{
    std::string text;
    for (const std::string& word : path) text += (text.empty() ? "" : " ") + word;
    return text;
}

CommandEntry command_tree(CLI::App& app, const std::string& program, const WordsByValueName& words)
{
    return command_entry(app, {program}, nullptr, words);
}

std::vector<const CommandEntry*> all_commands(const CommandEntry& root)
{
    std::vector<const CommandEntry*> commands;
    collect(root, commands);
    return commands;
}

}  // namespace kiv::cli
