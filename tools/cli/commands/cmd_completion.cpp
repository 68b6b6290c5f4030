// completion and --man: the shell completions and the manual page, generated
// from the definitions --help shows.
#include <iostream>

#include "commands/commands.h"
#include "reference/command_tree.h"
#include "reference/man_page.h"
#include "reference/shell_completion.h"

namespace kiv::cli {

namespace {

const char* const kProgram = "kiv";

// What a CHANNEL value may be: each channel's number and name in the layout.
std::vector<std::string> channel_words(const kiv::Layout& layout)
{
    std::vector<std::string> words;
    for (const kiv::ChannelLayout& channel : layout.channels()) {
        words.push_back(std::to_string(channel.number));
        words.push_back(channel.name);
    }
    return words;
}

}  // namespace

void register_completion(CLI::App& app, Context& context)
{
    static std::string shell;
    auto* completion = app.add_subcommand("completion", "print the shell completion script for bash or zsh");
    completion->footer(R"(
bash: source <(kiv completion bash), e.g. in ~/.bashrc; zsh: kiv completion
zsh > ~/.zfunc/_kiv with ~/.zfunc in fpath before compinit runs. The
installed package puts both where bash-completion and zsh look. Channel names
are those of the layout in force (--layout, else KIV_LAYOUT, else the
documented device's).)");
    completion->add_option("shell", shell, "bash or zsh")->required()->check(CLI::IsMember({"bash", "zsh"}));
    completion->callback([&app, &context] {
        const CommandEntry tree = command_tree(app, kProgram, {{"CHANNEL", channel_words(context.target.layout)}});
        std::cout << (shell == "bash" ? bash_completion(tree) : zsh_completion(tree)) << std::flush;
    });
}

void add_man_flag(CLI::App& app)
{
    // Hidden (group ""): the page is made at build time and installed; the
    // flag stands alone like --version.
    app.add_flag_callback(
           "--man",
           [&app] {
               const std::string version = version_text();  // "kiv 1.2.3 (library ...)": the page names the first part
               std::cout << man_page(command_tree(app, kProgram, {}), version.substr(0, version.find(" (")))
                         << std::flush;
               throw CLI::Success();
           },
           "print the manual page (man(7) format)")
        ->group("");
}

}  // namespace kiv::cli
