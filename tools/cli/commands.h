// The subcommands of `kiv`. Each registers itself on the application and
// leaves its exit status in the shared Context.
#pragma once

#include <CLI/CLI.hpp>
#include <atomic>
#include <string>

#include "session.h"

namespace kiv::cli {

struct Context {
    Target target;
    bool json = false;
    int status = 0;
};

// Set by SIGINT/SIGTERM; long-running commands stop when they see it.
extern std::atomic<bool> interrupted;

void register_info(CLI::App& app, Context& context);
void register_settings(CLI::App& app, Context& context);    // get, set
void register_calibration(CLI::App& app, Context& context); // calib
void register_cfg(CLI::App& app, Context& context);         // cfg get, cfg set
void register_commands(CLI::App& app, Context& context);    // cmd ...
void register_watch(CLI::App& app, Context& context);
void register_stream(CLI::App& app, Context& context);
void register_demo(CLI::App& app, Context& context);

// Logs in or says why not; null on failure (the status is then set).
bool open_session(Session& session, Context& context);
// Prints an error line "kiv: what: why" on stderr and sets a failing status.
void fail(Context& context, const std::string& what, const std::string& why);
// Reads "@file" arguments: the file's text; any other argument as it is.
bool argument_text(const std::string& argument, std::string& text, std::string& error);

}  // namespace kiv::cli
