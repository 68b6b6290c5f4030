// view: a local web server whose page shows the device live. It opens no
// browser; it prints the address and serves until Ctrl-C.
#include <algorithm>
#include <iostream>
#include <optional>
#include <thread>

#include "commands/commands.h"
#include "device/channel_names.h"
#include "view_device.h"
#include "view_server.h"

namespace kiv::cli {

namespace {

// Streams stay open this long after the last page left, so a reload does
// not reconnect them.
constexpr auto kStreamLinger = std::chrono::seconds(3);
constexpr auto kTick = std::chrono::milliseconds(500);
// Temperatures and uptime change slowly; one read every few seconds keeps
// the page current without loading the device's command port.
constexpr auto kStatusInterval = std::chrono::seconds(5);

struct ViewOptions {
    std::string listen = "127.0.0.1:8088";
    std::vector<std::string> channels;  // numbers or names of the layout; none: all of the layout
};

void usage_error(Context& context, const std::string& why)
{
    fail(context, "view", why);
    context.status = kUsageStatus;
}

void run_view(Context& context, const ViewOptions& options)
{
    std::string host, error;
    int port = 0;
    if (!view::parse_listen(options.listen, host, port))
        return usage_error(context,
                           "--listen takes HOST:PORT or PORT with a dotted IPv4 host, not '" + options.listen + "'");
    const std::vector<int32_t> channels = chosen_channels(context.target.layout, options.channels, "--channels");

    const std::string address = context.target.ip + ":" + std::to_string(context.target.port);
    view::EventFeed feed;
    view::LiveState live(feed, address, context.target.layout, channels);
    view::ViewDevice device(live, channels);
    if (!device.open(context.target, error)) return fail(context, "cannot log in to " + address, error);
    // Serving ends with Ctrl-C, the normal way.
    context.interrupt_ends = true;
    live.set_device(device.read_device());

    view::ViewServer server(live, feed, device);
    if (!server.bind(host, port)) return fail(context, "view", "cannot listen on " + options.listen);
    if (!view::is_loopback(host))
        std::cerr << "kiv view: warning: listening on " << host
                  << ", beyond this machine: anyone who can reach it can watch the device and send it commands"
                  << std::endl;
    const std::string url = "http://" + host + ":" + std::to_string(server.port()) + "/";
    if (context.json)
        std::cout << json{{"url", url}, {"device", address}}.dump() << std::endl;
    else
        std::cout << "kiv view: " << url << "  (device " << address << "; Ctrl-C stops)" << std::endl;
    std::thread serving([&server] { server.serve(); });

    uint64_t reconnections = live.reconnections();
    auto last_watched = std::chrono::steady_clock::now();
    auto status_read = last_watched;
    while (!interrupted) {
        std::this_thread::sleep_for(kTick);
        // A device back after a loss may have rebooted: read it again.
        if (live.reconnections() != reconnections) {
            reconnections = live.reconnections();
            live.set_device(device.read_device());
            status_read = std::chrono::steady_clock::now();
        }
        const auto now = std::chrono::steady_clock::now();
        if (feed.listeners() > 0) {
            last_watched = now;
            if (now - status_read >= kStatusInterval && live.state() == NET_KIV_STATE_CONNECTED) {
                status_read = now;
                live.set_hardware_status(device.read_hardware_status());
            }
            device.set_streaming(true);
            live.tick();
        } else if (now - last_watched > kStreamLinger) {
            device.set_streaming(false);
        }
    }
    server.stop();
    serving.join();
    device.close();
}

}  // namespace

void register_view(CLI::App& app, Context& context)
{
    static ViewOptions options;
    auto* view = app.add_subcommand("view", "serve a live view of the device to a browser until Ctrl-C");
    view->add_option("--listen", options.listen, "HOST:PORT to serve on (port 0 picks a free one)")
        ->capture_default_str();
    // What each channel carries comes from the global --layout FILE (else
    // KIV_LAYOUT, else the documented device).
    view->add_option("--channels", options.channels,
                     "stream channels to show, by number or by name in the layout (default: every channel of "
                     "the layout)")
        ->type_name("CHANNEL")
        ->delimiter(',');
    view->callback([&context] { run_view(context, options); });
}

}  // namespace kiv::cli
