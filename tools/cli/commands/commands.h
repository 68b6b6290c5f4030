// The subcommands of `kiv`. Each registers itself on the application and
// leaves its exit status in the shared Context.
#pragma once

#include <CLI/CLI.hpp>
#include <atomic>
#include <optional>
#include <string>

#include "device/login.h"

namespace kiv::cli {

struct Context {
    Target target;
    bool json = false;
    int status = 0;
    // Set by commands whose normal end is Ctrl-C (watch, stream, record).
    bool interrupt_ends = false;
};

constexpr int kUsageStatus = 2;
constexpr int kInterruptedStatus = 130;

// Set by SIGINT/SIGTERM; commands stop when they see it, after the library
// call in progress.
extern std::atomic<bool> interrupted;

// True once standard output cannot take more: a closed pipe or a failed write.
bool stdout_closed();

void register_info(CLI::App& app, Context& context);
void register_settings(CLI::App& app, Context& context);     // get, set
void register_calibration(CLI::App& app, Context& context);  // calib
void register_cfg(CLI::App& app, Context& context);          // cfg get, cfg set
void register_commands(CLI::App& app, Context& context);     // cmd ...
void register_watch(CLI::App& app, Context& context);
void register_stream(CLI::App& app, Context& context);  // stream
void register_record(CLI::App& app, Context& context);  // record
void register_export(CLI::App& app, Context& context);  // export
void register_demo(CLI::App& app, Context& context);
void register_completion(CLI::App& app, Context& context);  // completion bash|zsh
// The hidden --man: prints the manual page of `app` as defined so far; add it last.
void add_man_flag(CLI::App& app);

// "kiv 1.2.3 (library 0x10203)".
std::string version_text();

// Logs in or says why not; empty on failure (the status is then set) and
// when the tool was interrupted during login (the login is then undone).
std::optional<Login> open_device(Context& context, LoginHandlers handlers = {});
// Prints an error line "kiv: what: why" on stderr and sets a failing status.
void fail(Context& context, const std::string& what, const std::string& why);
// The same with the C++ layer's words for the failure.
void fail(Context& context, const std::string& what, const kiv::Error& error);
// Checks of option values, with messages in words.
CLI::Validator above_zero();    // a number above 0
CLI::Validator zero_or_more();  // a number of 0 or more

// A step that cuts the host off from the device, or moves it: asked on a
// terminal ("kiv: <question>? [y/N]"), and without one only taken with
// --yes (a usage error otherwise). False, with the status set, when not
// confirmed; nothing should then be sent.
struct Confirmation {
    std::string what;      // the command, for the error line: "cmd reboot"
    std::string purpose;   // after "give --yes to": "reboot the device"
    std::string question;  // asked on the terminal, without "?"
};
bool confirmed(Context& context, const Confirmation& step, bool yes);

// Reads "@file" arguments: the file's text; any other argument as it is.
bool argument_text(const std::string& argument, std::string& text, std::string& error);

}  // namespace kiv::cli
