// kiv: the command-line tool for the positioning device, built on the public
// API of the SDK only.
#include <csignal>
#include <cstdio>

#include "commands.h"
#ifdef KIV_WITH_VIEW
#include "view_command.h"
#endif

namespace {

void stop_on_signal(int) { kiv::cli::interrupted = true; }

}  // namespace

int main(int argc, char** argv)
{
    kiv::cli::Context context;
    CLI::App app{"kiv: control a positioning device and receive its data"};
    app.set_version_flag("--version", [] {
        const int v = net_kiv_sdk_version();
        char text[64];
        std::snprintf(text, sizeof text, "kiv %d.%d.%d (library 0x%X)", (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, v);
        return std::string(text);
    });
    app.add_option("--ip", context.target.ip, "device address, dotted IPv4")->capture_default_str();
    app.add_option("--port", context.target.port, "device command port")->capture_default_str();
    app.add_flag("--json", context.json, "machine-readable output on stdout");
    app.require_subcommand(1);

    kiv::cli::register_info(app, context);
    kiv::cli::register_settings(app, context);
    kiv::cli::register_calibration(app, context);
    kiv::cli::register_cfg(app, context);
    kiv::cli::register_commands(app, context);
    kiv::cli::register_watch(app, context);
    kiv::cli::register_stream(app, context);
    kiv::cli::register_demo(app, context);
#ifdef KIV_WITH_VIEW
    kiv::cli::register_view(app, context);
#endif

    std::signal(SIGINT, stop_on_signal);
    std::signal(SIGTERM, stop_on_signal);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    return context.status;
}
