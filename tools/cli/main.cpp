// kiv: the command-line tool for the positioning device, built on the public
// API of the SDK only.
#include <unistd.h>

#include <csignal>
#include <iostream>

#include "device/address.h"
#include "device/layout_option.h"
#include "commands/commands.h"
#include "commands/suggestion.h"
#include "record/temp_file.h"
#include "recording/read_warning.h"
#ifdef KIV_WITH_VIEW
#include "bridge/bridge_command.h"
#include "view_command.h"
#endif

namespace {

// The first Ctrl-C asks the running command to stop after the library call
// in progress; a second one ends the program at once, removing the unfinished
// recording.
void stop_on_signal(int)
{
    if (!kiv::cli::interrupted.exchange(true)) return;
    kiv::cli::remove_temp_file_now();
    ::_exit(kiv::cli::kInterruptedStatus);
}

const char* const kFooter = R"(
Options may stand before or after the subcommand.

Exit status: 0 on success; 1 when the device could not be reached, refused or
answered something unreadable, or a stream or recording failed (a line on
stderr says which); 2 for a usage error; 130 when interrupted before the
command finished (for watch, stream and record, Ctrl-C is the normal end and
gives 0; a second Ctrl-C exits at once). A closed standard output (kiv ... |
head) ends the program quietly with status 0.)";

// A recording read only in part (cut short) is said so beside the result.
void print_reading_warning(const std::string& text) { std::cerr << "kiv: warning: " << text << "\n"; }

}  // namespace

int main(int argc, char** argv)
{
    kiv::recording::set_warning_sink(print_reading_warning);
    kiv::cli::Context context;
    CLI::App app{"kiv: control a positioning device and receive its data"};
    app.footer(kFooter);
    // Global options are accepted after the subcommand too.
    app.fallthrough();
    app.set_version_flag("--version", kiv::cli::version_text);
    app.add_option("--ip", context.target.ip, "device address: dotted IPv4 or a host name (resolved to IPv4)")
        ->capture_default_str()
        ->transform(CLI::Validator(
            [](std::string& value) {
                std::string dotted, error;
                if (!kiv::cli::resolve_ipv4(value, dotted, error)) return error;
                value = dotted;
                return std::string();
            },
            "ADDRESS"));
    app.add_option("--port", context.target.port, "device command port")
        ->capture_default_str()
        ->check(CLI::Range(1, 65535));
    app.add_flag("--json", context.json, "machine-readable output on stdout");
    kiv::cli::add_layout_option(app, context.target.layout);
    app.require_subcommand(1);

    // One line per subcommand; each lives in its own cmd_*.cpp.
    kiv::cli::register_info(app, context);
    kiv::cli::register_settings(app, context);
    kiv::cli::register_calibration(app, context);
    kiv::cli::register_cfg(app, context);
    kiv::cli::register_commands(app, context);
    kiv::cli::register_watch(app, context);
    kiv::cli::register_stream(app, context);
    kiv::cli::register_record(app, context);
    kiv::cli::register_export(app, context);
    kiv::cli::register_demo(app, context);
#ifdef KIV_WITH_VIEW
    kiv::cli::register_view(app, context);
    kiv::cli::register_bridge(app, context);
#endif
    kiv::cli::register_completion(app, context);
    kiv::cli::add_man_flag(app);

    std::signal(SIGINT, stop_on_signal);
    std::signal(SIGTERM, stop_on_signal);
    // Writes to a closed pipe fail instead of killing the program, so that it
    // can log out and end quietly.
    std::signal(SIGPIPE, SIG_IGN);
    // Likewise a write beyond the file size limit fails with "File too large"
    // instead of killing the program and leaving its recording behind.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A mistyped subcommand reads to CLI11 as a missing one or a stray
        // argument: say which word it was, and what it may have meant.
        if (e.get_exit_code() != 0) {
            if (std::optional<std::string> slip = kiv::cli::mistyped_subcommand(app, argc, argv)) {
                std::cerr << "kiv: " << *slip << "\nRun with --help for more information.\n";
                return kiv::cli::kUsageStatus;
            }
        }
        const int code = app.exit(e);
        return code == 0 ? 0 : kiv::cli::kUsageStatus;
    }
    if (kiv::cli::stdout_closed()) return 0;
    if (kiv::cli::interrupted && !context.interrupt_ends) {
        std::cerr << "kiv: interrupted\n";
        return kiv::cli::kInterruptedStatus;
    }
    return context.status;
}
