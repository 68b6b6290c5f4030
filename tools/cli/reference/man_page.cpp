/*
 * Writes the command tree as a roff page: header, name, synopsis, description, the root's options,
 * then a subsection for each further command. man_page() sets the order and the print functions
 * append to one stream, while the small text functions return strings for them. Escaping happens
 * once, at the point where plain text enters the page. Strings from bold(), italic() or
 * usage_line() already hold roff sequences and must not be escaped again.
 */
#include "reference/man_page.h"

#include <cctype>
#include <sstream>
#include <vector>

namespace kiv::cli {

namespace {

// Text as roff reads it literally: backslashes and minus signs escaped (an
// option's "-" must stay a minus to be copied from the page).
std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

// A line of running text: one starting with '.' or '\'' would read as a request.
std::string text_line(const std::string& line)
{
    const std::string text = escaped(line);
    // The prefix is roff's zero-width character: ".kiv" becomes "\&.kiv", which prints the same
    // but no longer starts with a control character. Testing after escaping works because
    // escaped() leaves dots and quotes alone.
    return !text.empty() && (text[0] == '.' || text[0] == '\'') ? "\\&" + text : text;
}

// Both helpers end by going back to the roman font, so they can be joined but not nested.
std::string bold(const std::string& text) { return "\\fB" + escaped(text) + "\\fR"; }
std::string italic(const std::string& text) { return "\\fI" + escaped(text) + "\\fR"; }

// Pre-wrapped help text as filled paragraphs: a blank line starts a new one.
void print_paragraphs(std::ostream& out, const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    bool paragraph_open = false;
    while (std::getline(lines, line)) {
        // Indentation is dropped because roff breaks the line at leading spaces. Blank lines are
        // not copied, they only close the paragraph: "a", "b", two blank lines and "c" give one
        // paragraph with a and b and another with c.
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos) {
            paragraph_open = false;
            continue;
        }
        if (!paragraph_open) out << ".PP\n";
        paragraph_open = true;
        out << text_line(line.substr(first)) << "\n";
    }
}

std::string names_text(const ArgumentEntry& argument)
{
    std::string text;
    for (const std::string& name : argument.names) text += (text.empty() ? "" : ", ") + bold(name);
    if (!argument.value_name.empty()) text += " " + italic(argument.value_name);
    return text;
}

// "(one of: a, b; default: a; required)", or nothing.
std::string details_text(const ArgumentEntry& argument)
{
    std::vector<std::string> notes;
    // Words that came from the caller's map are left out, as they depend on the layout in force
    // and not on the program.
    if (argument.words_from_check) {
        std::string words;
        for (const std::string& word : argument.words) words += (words.empty() ? "" : ", ") + word;
        notes.push_back("one of: " + words);
    }
    if (!argument.default_text.empty()) notes.push_back("default: " + argument.default_text);
    if (argument.required) notes.push_back("required");
    std::string text;
    // The first note opens the bracket with a leading space, so the result can follow a
    // description directly. It is plain text that print_argument() escapes together with the
    // description.
    for (const std::string& note : notes) text += (text.empty() ? " (" : "; ") + note;
    return text.empty() ? text : text + ")";
}

void print_argument(std::ostream& out, const ArgumentEntry& argument)
{
    // .TP takes the next line as the tag and the text after it as the indented body, so the names
    // must stay on one line. An entry without names is a positional and shows its value name.
    out << ".TP\n" << (argument.names.empty() ? italic(argument.value_name) : names_text(argument)) << "\n";
    out << text_line(argument.description + details_text(argument)) << "\n";
}

// Brackets mark what may be left out: a required positional that repeats reads "record...", an
// optional one "[record...]". SUBCOMMAND follows the same rule through needs_subcommand.
std::string usage_line(const CommandEntry& command)
{
    std::string text = bold(command.joined_path()) + " [" + italic("OPTIONS") + "]";
    for (const ArgumentEntry& positional : command.positionals) {
        const std::string name = italic(positional.value_name) + (positional.repeats ? "..." : "");
        text += " " + (positional.required ? name : "[" + name + "]");
    }
    if (!command.subcommands.empty())
        text += " " + (command.needs_subcommand ? italic("SUBCOMMAND") : "[" + italic("SUBCOMMAND") + "]");
    return text;
}

void print_command(std::ostream& out, const CommandEntry& command)
{
    out << ".SS \"" << escaped(command.joined_path()) << "\"\n" << text_line(command.description) << "\n";
    out << ".PP\n" << usage_line(command) << "\n";
    for (const ArgumentEntry& positional : command.positionals) print_argument(out, positional);
    // Inherited options are not repeated here; they appear with the command that defines them.
    for (const ArgumentEntry& option : command.options) print_argument(out, option);
    if (!command.subcommands.empty()) {
        out << ".PP\nSubcommands:";
        for (size_t i = 0; i < command.subcommands.size(); ++i)
            out << (i ? "," : "") << "\n" << bold(command.subcommands[i].path.back());
        out << ".\n";
    }
    print_paragraphs(out, command.footer);
}

// "kiv: control ..." -> "control ...".
std::string summary_of(const CommandEntry& root)
{
    const std::string prefix = root.path.front() + ": ";
    const std::string& text = root.description;
    // rfind() with position 0 can match only at the start, so this is a prefix test that does not
    // search the whole text.
    return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
}

std::string upper(std::string text)
{
    // toupper() is undefined for negative values, which a plain char may hold, hence the cast.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string man_page(const CommandEntry& root, const std::string& version)
{
    const std::string& program = root.path.front();
    std::ostringstream out;
    out << ".\\\" Generated from the program's own definitions by `" << program << " --man`.\n";
    out << ".TH " << upper(program) << " 1 \"\" \"" << escaped(version) << "\" \"User Commands\"\n";
    // Option names and paths are not to be hyphenated.
    out << ".nh\n";
    // The "name \- summary" form is what tools such as whatis and apropos read from a page.
    out << ".SH NAME\n" << escaped(program) << " \\- " << text_line(summary_of(root)) << "\n";
    out << ".SH SYNOPSIS\n" << usage_line(root) << " [" << italic("ARGUMENTS") << "]\n";
    out << ".SH DESCRIPTION\n" << text_line(summary_of(root)) << ".\n";
    print_paragraphs(out, root.footer);
    out << ".SH OPTIONS\n";
    for (const ArgumentEntry& option : root.options) print_argument(out, option);
    out << ".SH SUBCOMMANDS\n";
    // The list runs depth first, so nested commands become subsections of one flat section under
    // their full paths. Comparing addresses leaves out the root, whose texts are printed above; it
    // works because all_commands() points into this same tree.
    for (const CommandEntry* command : all_commands(root))
        if (command != &root) print_command(out, *command);
    return out.str();
}

}  // namespace kiv::cli
