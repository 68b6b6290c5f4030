// kiv's bash and zsh completions and its manual page, as the built program
// prints them: what the shells offer for a line typed so far, and that every
// subcommand and option --help shows is in all three.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "reference/command_tree.h"
#include "reference/shell_completion.h"
#include "run_program.h"

using kiv::test::ProgramRun;
using kiv::test::run_program;

namespace {

using Words = std::vector<std::string>;
using WordSet = std::set<std::string>;

std::string temp_path(const std::string& name) { return testing::TempDir() + std::to_string(::getpid()) + "-" + name; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

WordSet lines_of(const std::string& text)
{
    WordSet lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.insert(line);
    return lines;
}

std::string joined(const WordSet& words)
{
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// kiv with the documented layout, whatever KIV_LAYOUT the test runs under.
ProgramRun kiv(const Words& args)
{
    Words argv{"/usr/bin/env", "-u", "KIV_LAYOUT", KIV_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, 60);
}

std::string written_file(const std::string& name, const std::string& text)
{
    const std::string path = temp_path(name);
    std::ofstream(path) << text;
    return path;
}

std::string output_of(const Words& args)
{
    const ProgramRun run = kiv(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// COMPREPLY of the bash function `function` for `words`, the last the word under the cursor.
WordSet bash_offers_from(const std::string& script, const std::string& function, const Words& words)
{
    Words argv{"/usr/bin/env",
               "bash",
               "--norc",
               "--noprofile",
               "-c",
               "source \"$1\" && shift && COMP_WORDS=(\"$@\") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && " + function +
                   " && printf '%s\\n' \"${COMPREPLY[@]}\"",
               "bash",
               script};
    argv.insert(argv.end(), words.begin(), words.end());
    const ProgramRun run = run_program(argv, 60);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return lines_of(run.out);
}

WordSet bash_offers(const std::string& script, const Words& words) { return bash_offers_from(script, "_kiv", words); }

// The matches zsh's completion system offers after `line`, with `folder`
// (holding _kiv) first in fpath.
WordSet zsh_offers(const std::string& folder, const std::string& line)
{
    const ProgramRun run = run_program({"/usr/bin/env", "zsh", "-f", KIV_ZSH_COMPLETE, folder, line}, 60);
    EXPECT_EQ(run.status, 0) << run.err;
    return lines_of(run.out);
}

// One command as its --help shows it: subcommands and option names.
struct HelpEntry {
    Words path;  // after "kiv"
    Words subcommands;
    Words options;
};

// "  -h,--help   Print ..." -> {"-h", "--help"}; "  info   hardware ..." -> {"info"}.
Words entry_names(const std::string& line)
{
    const std::string first = line.substr(2, line.find(' ', 2) - 2);
    Words names;
    std::istringstream in(first);
    for (std::string name; std::getline(in, name, ',');) names.push_back(name);
    return names;
}

// The entries of CLI11's help sections: lines indented by two spaces under a
// "Section:" heading, up to a blank line (wrapped descriptions are indented further).
std::map<std::string, Words> help_sections(const std::string& help)
{
    std::map<std::string, Words> sections;
    std::string section;
    std::istringstream in(help);
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            section.clear();
        else if (line.back() == ':' && line[0] != ' ')
            section = line.substr(0, line.size() - 1);
        else if (!section.empty() && line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ')
            for (const std::string& name : entry_names(line)) sections[section].push_back(name);
    }
    return sections;
}

void read_help_tree(const Words& path, std::vector<HelpEntry>& out)
{
    Words args = path;
    args.push_back("--help");
    std::map<std::string, Words> sections = help_sections(output_of(args));
    out.push_back({path, sections["Subcommands"], sections["Options"]});
    const Words subcommands = out.back().subcommands;
    for (const std::string& sub : subcommands) {
        Words sub_path = path;
        sub_path.push_back(sub);
        read_help_tree(sub_path, out);
    }
}

// What --help says, independently of the generators.
const std::vector<HelpEntry>& help_tree()
{
    static const std::vector<HelpEntry> tree = [] {
        std::vector<HelpEntry> entries;
        read_help_tree({}, entries);
        return entries;
    }();
    return tree;
}

std::string spaced(const Words& path)
{
    std::string text = "kiv";
    for (const std::string& word : path) text += " " + word;
    return text;
}

// The three outputs, written once into a folder of their own (the zsh
// function must be named _kiv there).
class KivReference : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new std::string(temp_path("kiv-reference"));
        ::mkdir(folder_->c_str(), 0700);
        bash_ = new std::string(*folder_ + "/kiv.bash");
        std::ofstream(*bash_) << output_of({"completion", "bash"});
        std::ofstream(*folder_ + "/_kiv") << output_of({"completion", "zsh"});
        man_ = new std::string(*folder_ + "/kiv.1");
        std::ofstream(*man_) << output_of({"--man"});
    }
    static void TearDownTestSuite()
    {
        for (const char* name : {"/kiv.bash", "/_kiv", "/kiv.1"}) std::remove((*folder_ + name).c_str());
        ::rmdir(folder_->c_str());
        delete folder_;
        delete bash_;
        delete man_;
    }
    static std::string* folder_;
    static std::string* bash_;
    static std::string* man_;
};

std::string* KivReference::folder_ = nullptr;
std::string* KivReference::bash_ = nullptr;
std::string* KivReference::man_ = nullptr;

struct OfferCase {
    const char* name;
    Words words;  // the line, the last word under the cursor
    WordSet offered;
};

void PrintTo(const OfferCase& c, std::ostream* out) { *out << c.name; }

const WordSet kChannels{"0", "pose", "1", "imu", "2", "grey", "3", "depth", "4", "amplitude"};

const OfferCase kOfferCases[] = {
    {"Subcommand", {"kiv", "inf"}, {"info"}},
    {"NestedSubcommands", {"kiv", "cmd", "re"}, {"reboot", "relocate"}},
    // A flag takes no value: the next word is the subcommand.
    {"AfterFlag", {"kiv", "--json", "inf"}, {"info"}},
    {"OptionOfSubcommand", {"kiv", "stream", "--ch"}, {"--channel"}},
    // Own options and, as the tool takes them after the subcommand, the global ones.
    {"OwnAndGlobalOptions",
     {"kiv", "cmd", "reboot", "--"},
     {"--help", "--yes", "--version", "--ip", "--port", "--json", "--layout"}},
    {"ChannelNames", {"kiv", "stream", "--channel", ""}, kChannels},
    {"ChannelNamePrefix", {"kiv", "stream", "--channel", "g"}, {"grey"}},
    // --ip and --out take the next word, which is no subcommand nor positional.
    {"AfterOptionValues", {"kiv", "--ip", "127.0.0.1", "record", "--out", "run.mcap", "--channel", "p"}, {"pose"}},
    {"ChannelListItem", {"kiv", "view", "--channels", "pose,g"}, {"pose,grey"}},
    {"CheckedChoices", {"kiv", "record", "--compression", ""}, {"none", "zstd", "lz4"}},
    {"FirstPositional", {"kiv", "get", "s"}, {"smart"}},
    {"SecondPositional", {"kiv", "cmd", "algorithm", "3", "re"}, {"reboot", "reset"}},
    {"NothingForNumbers", {"kiv", "stream", "--frames", ""}, {}},
};

class BashCompletion : public KivReference, public testing::WithParamInterface<OfferCase> {};

TEST_P(BashCompletion, OffersWhatTheCommandTakes)
{
    EXPECT_EQ(bash_offers(*bash_, GetParam().words), GetParam().offered);
}

INSTANTIATE_TEST_SUITE_P(Lines, BashCompletion, testing::ValuesIn(kOfferCases),
                         [](const testing::TestParamInfo<OfferCase>& info) { return std::string(info.param.name); });

// bash splits "--channel=po" at the '=' into three words.
TEST_F(KivReference, BashCompletesValueAfterEquals)
{
    EXPECT_EQ(bash_offers(*bash_, {"kiv", "stream", "--channel", "=", "po"}), WordSet{"pose"});
    EXPECT_EQ(bash_offers(*bash_, {"kiv", "stream", "--channel", "="}), kChannels);
}

// A recording to export is a file, --csv a folder.
TEST_F(KivReference, ShellsCompleteFileAndFolderNames)
{
    const std::string folder = temp_path("files");
    const std::string sub_folder = folder + "/runs";
    ::mkdir(folder.c_str(), 0700);
    ::mkdir(sub_folder.c_str(), 0700);
    const std::string file = written_file("files/run.mcap", "");
    EXPECT_EQ(bash_offers(*bash_, {"kiv", "export", folder + "/r"}), (WordSet{file, sub_folder}));
    EXPECT_EQ(bash_offers(*bash_, {"kiv", "export", "run.mcap", "--csv", folder + "/r"}), WordSet{sub_folder});
    // zsh shows the names within the folder typed so far.
    EXPECT_EQ(zsh_offers(*folder_, "kiv export " + folder + "/run."), WordSet{"run.mcap"});
    EXPECT_EQ(zsh_offers(*folder_, "kiv export run.mcap --csv " + folder + "/r"), WordSet{"runs"});
    std::remove(file.c_str());
    ::rmdir(sub_folder.c_str());
    ::rmdir(folder.c_str());
}

// The completion offers the channel names of the layout in force when it was made.
TEST_F(KivReference, ChannelNamesComeFromTheLayout)
{
    const std::string layout = written_file("completion-layout.json", R"({"channels": [
        {"number": 0, "name": "position", "kind": "pose"},
        {"number": 7, "name": "camera", "kind": "raw"}]})");
    const std::string script =
        written_file("layout-completion.bash", output_of({"--layout", layout, "completion", "bash"}));
    EXPECT_EQ(bash_offers(script, {"kiv", "record", "--channel", ""}), (WordSet{"0", "position", "7", "camera"}));
    std::remove(script.c_str());
    std::remove(layout.c_str());
}

class ZshCompletion : public KivReference, public testing::WithParamInterface<OfferCase> {};

std::string line_of(const Words& words)
{
    std::string line;
    for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
    return line;
}

TEST_P(ZshCompletion, OffersWhatTheCommandTakes)
{
    EXPECT_EQ(zsh_offers(*folder_, line_of(GetParam().words)), GetParam().offered);
}

INSTANTIATE_TEST_SUITE_P(Lines, ZshCompletion, testing::ValuesIn(kOfferCases),
                         [](const testing::TestParamInfo<OfferCase>& info) { return std::string(info.param.name); });

TEST_F(KivReference, ZshFunctionParsesAndRegistersItself)
{
    ProgramRun syntax = run_program({"/usr/bin/env", "zsh", "-n", *folder_ + "/_kiv"}, 60);
    EXPECT_EQ(syntax.status, 0) << syntax.err;
    // zsh -f reads no start-up file; compinit -D writes no dump.
    ProgramRun loaded = run_program({"/usr/bin/env", "zsh", "-f", "-c",
                                     "fpath=(\"$1\" $fpath); autoload -U compinit && compinit -u -D && "
                                     "print -r -- $_comps[kiv]",
                                     "zsh", *folder_},
                                    60);
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.out, "_kiv\n");
    // Sourced after compinit, as `source <(kiv completion zsh)` does, it registers itself.
    ProgramRun sourced = run_program({"/usr/bin/env", "zsh", "-f", "-c",
                                      "autoload -U compinit && compinit -u -D && source \"$1\" && "
                                      "print -r -- $_comps[kiv]",
                                      "zsh", *folder_ + "/_kiv"},
                                     60);
    EXPECT_EQ(sourced.status, 0) << sourced.err;
    EXPECT_EQ(sourced.out, "_kiv\n");
    // "--channel=g" in one word, as zsh keeps it.
    EXPECT_EQ(zsh_offers(*folder_, "kiv stream --channel=g"), WordSet{"--channel=grey"});
}

// Every subcommand --help lists is offered after its parent, and each of its
// options after it, by both shells.
TEST_F(KivReference, CompletionsCoverTheHelpTree)
{
    for (const HelpEntry& entry : help_tree()) {
        SCOPED_TRACE(spaced(entry.path));
        Words words{"kiv"};
        words.insert(words.end(), entry.path.begin(), entry.path.end());
        words.push_back("");
        const WordSet bash_subcommands = bash_offers(*bash_, words);
        const WordSet zsh_subcommands = zsh_offers(*folder_, line_of(words) + " ");
        for (const std::string& sub : entry.subcommands) {
            EXPECT_EQ(bash_subcommands.count(sub), 1u) << sub << " not in " << joined(bash_subcommands);
            EXPECT_EQ(zsh_subcommands.count(sub), 1u) << sub << " not in " << joined(zsh_subcommands);
        }
        words.back() = "-";
        const WordSet bash_options = bash_offers(*bash_, words);
        const WordSet zsh_options = zsh_offers(*folder_, line_of(words));
        for (const std::string& option : entry.options) {
            EXPECT_EQ(bash_options.count(option), 1u) << option << " not in " << joined(bash_options);
            EXPECT_EQ(zsh_options.count(option), 1u) << option << " not in " << joined(zsh_options);
        }
    }
}

ProgramRun groff(const std::string& page, const Words& options)
{
    Words argv{"/usr/bin/env", "groff", "-man", "-Tutf8"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(page);
    return run_program(argv, 60);
}

TEST_F(KivReference, ManPageFormatsWithoutWarnings)
{
    const ProgramRun run = groff(*man_, {"-ww", "-z"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

// The page as read: one text per subsection ("kiv cmd reboot"), the part
// before the first under "".
std::map<std::string, std::string> man_sections(const std::string& page)
{
    // Without overstriking or SGR codes, and without hyphenation or adjustment.
    const ProgramRun run = groff(page, {"-P-cbou", "-rHY=0"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> sections;
    std::string current;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 7, "   kiv ") == 0 || line == "   kiv")
            current = line.substr(3);
        else
            sections[current] += line + "\n";
    }
    return sections;
}

// Each option as the help spells it, with plain '-' (the page writes "\-",
// which renders as one), in its command's subsection.
TEST_F(KivReference, ManPageHasEveryCommandAndOptionOfTheHelp)
{
    const std::map<std::string, std::string> sections = man_sections(*man_);
    for (const HelpEntry& entry : help_tree()) {
        const std::string title = entry.path.empty() ? "" : spaced(entry.path);
        SCOPED_TRACE(title);
        const auto section = sections.find(title);
        ASSERT_NE(section, sections.end()) << "no subsection " << title;
        for (const std::string& option : entry.options)
            EXPECT_TRUE(contains(section->second, " " + option)) << option << " not in\n" << section->second;
    }
}

// The files the build installs are the program's own output.
TEST_F(KivReference, BuildGeneratedTheSameFiles)
{
    for (const char* name : {"kiv.bash", "_kiv", "kiv.1"}) {
        std::ifstream from_build(std::string(KIV_REFERENCE_DIR) + "/" + name), fresh(*folder_ + "/" + name);
        std::stringstream built_text, fresh_text;
        built_text << from_build.rdbuf();
        fresh_text << fresh.rdbuf();
        EXPECT_FALSE(built_text.str().empty()) << name;
        EXPECT_EQ(built_text.str(), fresh_text.str()) << name;
    }
}

// What the tool's own tree lacks: an alias, a check over a map, hidden
// options and subcommands, a positional that takes every word left.
TEST(CommandTree, ReadsAliasesAndMapChoicesAndLeavesHiddenOnesOut)
{
    CLI::App app{"tool: test"};
    std::string level, secret;
    std::vector<std::string> items;
    CLI::App* fetch = app.add_subcommand("fetch", "fetch things");
    fetch->alias("grab");
    fetch->add_option("--level", level, "how hard")
        ->check(CLI::IsMember(std::map<std::string, int>{{"low", 1}, {"high", 2}}));
    fetch->add_option("--secret", secret)->group("");
    fetch->add_option("items", items, "what to fetch")->type_name("FILE");
    app.add_subcommand("internal", "not for users")->group("");

    const kiv::cli::CommandEntry root = kiv::cli::command_tree(app, "tool", {});
    ASSERT_EQ(root.subcommands.size(), 1u);
    const kiv::cli::CommandEntry& entry = root.subcommands.front();
    EXPECT_EQ(entry.joined_path(), "tool fetch");
    EXPECT_EQ(entry.aliases, Words{"grab"});
    Words option_names;
    for (const kiv::cli::ArgumentEntry& option : entry.options) option_names.push_back(option.names.back());
    EXPECT_EQ(option_names, (Words{"--help", "--level"}));
    EXPECT_EQ(entry.options.back().kind, kiv::cli::ValueKind::Words);
    EXPECT_EQ(WordSet(entry.options.back().words.begin(), entry.options.back().words.end()), (WordSet{"low", "high"}));
    ASSERT_EQ(entry.positionals.size(), 1u);
    EXPECT_EQ(entry.positionals.front().kind, kiv::cli::ValueKind::Files);
    EXPECT_TRUE(entry.positionals.front().repeats);

    const std::string script = written_file("tool.bash", kiv::cli::bash_completion(root));
    EXPECT_EQ(bash_offers_from(script, "_tool", {"tool", "gr"}), WordSet{"grab"});
    EXPECT_EQ(bash_offers_from(script, "_tool", {"tool", "grab", "--level", ""}), (WordSet{"low", "high"}));
    EXPECT_EQ(bash_offers_from(script, "_tool", {"tool", "fetch", "--"}), (WordSet{"--help", "--level"}));
    std::remove(script.c_str());

    const std::string folder = temp_path("tool-zsh");
    ::mkdir(folder.c_str(), 0700);
    std::ofstream(folder + "/_tool") << kiv::cli::zsh_completion(root);
    EXPECT_EQ(zsh_offers(folder, "tool grab --level "), (WordSet{"low", "high"}));
    std::remove((folder + "/_tool").c_str());
    ::rmdir(folder.c_str());
}

TEST(KivCompletionCommand, UnknownShellIsAUsageError)
{
    const ProgramRun run = kiv({"completion", "fish"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, "fish")) << run.err;
}

TEST(KivCompletionCommand, ManIsHiddenFromTheHelp)
{
    EXPECT_FALSE(contains(output_of({"--help"}), "--man"));
    EXPECT_TRUE(contains(output_of({"--help"}), "completion"));
}

}  // namespace
