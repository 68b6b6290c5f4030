/*
 * Finds the word on a command line that was meant as a subcommand but is none, and builds a
 * message with the nearest name and the valid ones. It walks the arguments down the tree of CLI11
 * commands, stepping over options and their values, and compares the first unknown word with the
 * names at that level. It only reads the command tree and parses nothing itself.
 */
#include "commands/suggestion.h"

#include <algorithm>

namespace kiv::cli {

namespace {

// Edits between a and b, neighbours swapped counting as one.
size_t edit_distance(const std::string& a, const std::string& b)
{
    // d[i][j] is the distance between the first i characters of a and the first j of b. The first
    // row and column are pure insertions or deletions.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two swapped neighbours cost one step instead of two substitutions: "gery" is 1 away
            // from "grey".
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::string> closest_name(const std::string& word, const std::vector<std::string>& names)
{
    if (word.empty()) return std::nullopt;
    // Short words get one edit, as two would make many unrelated names match.
    const size_t allowed = word.size() >= 6 ? 2 : 1;
    std::optional<std::string> best;
    size_t best_distance = allowed + 1;
    for (const std::string& name : names) {
        // A word that begins a name counts as distance 0: "rec" finds "record", though three
        // letters are missing. Among equals the first name wins, as only a smaller distance
        // replaces it.
        const size_t distance = name.rfind(word, 0) == 0 ? 0 : edit_distance(word, name);
        if (distance < best_distance) {
            best = name;
            best_distance = distance;
        }
    }
    return best;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

namespace {

// Options are taken by the subcommand or by any command above it.
const CLI::Option* option_named(CLI::App* app, const std::string& word)
{
    for (; app; app = app->get_parent())
        if (const CLI::Option* option = app->get_option_no_throw(word)) return option;
    return nullptr;
}

CLI::App* subcommand_named(CLI::App* app, const std::string& word)
{
    const std::vector<CLI::App*> found = app->get_subcommands([&word](CLI::App* sub) { return sub->check_name(word); });
    return found.empty() ? nullptr : found.front();
}

std::vector<std::string> subcommand_names(CLI::App* app)
{
    std::vector<std::string> names;
    // Nameless entries, such as CLI11's option groups, are left out because a user cannot type
    // them.
    for (CLI::App* sub : app->get_subcommands([](CLI::App*) { return true; }))
        if (!sub->get_name().empty()) names.push_back(sub->get_name());
    return names;
}

}  // namespace

std::optional<std::string> mistyped_subcommand(CLI::App& app, int argc, const char* const* argv)
{
    CLI::App* current = &app;
    std::string path = "kiv";
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") return std::nullopt;
        if (word.size() > 1 && word[0] == '-') {
            // An option's value is the next word, unless it came with '='; a
            // flag (CLI11 expects no value of it) has none.
            const CLI::Option* option = option_named(current, word.substr(0, word.find('=')));
            // In "--channel 2" the 2 is skipped and not taken for a subcommand; "--channel=2"
            // already holds its value. An unknown option skips nothing.
            if (option && word.find('=') == std::string::npos && option->get_expected_max() > 0) ++i;
            continue;
        }
        if (CLI::App* sub = subcommand_named(current, word)) {
            current = sub;
            path += " " + sub->get_name();
            continue;
        }
        // A command that can run without a subcommand may take plain arguments, so an unknown word
        // there is no mistake.
        if (current->get_require_subcommand_min() == 0) return std::nullopt;  // the command's own argument
        const std::vector<std::string> names = subcommand_names(current);
        std::string text = "'" + word + "' is not a subcommand of " + path;
        if (std::optional<std::string> meant = closest_name(word, names)) text += " (did you mean " + *meant + "?)";
        return text + "; its subcommands: " + joined(names);
    }
    return std::nullopt;
}

}  // namespace kiv::cli
