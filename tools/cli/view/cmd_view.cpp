// view: a local web server whose page shows the device live, and records
// from it; or, given a recording, plays that file back in the same page. It
// opens no browser; it prints the address and serves until Ctrl-C.
#include <algorithm>
#include <sys/stat.h>

#include <iostream>
#include <optional>
#include <thread>

#include "commands/commands.h"
#include "device/channel_names.h"
#include "record/recorded_layout.h"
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
    std::string record_dir;             // where the page's recordings go; empty: a new temporary folder
    std::string file;                   // a recording to play back instead of a device
};

void usage_error(Context& context, const std::string& why)
{
    fail(context, "view", why);
    context.status = kUsageStatus;
}

bool is_folder(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// What the file keeps of its device, as the page shows a device's reading:
// the metadata's values are JSON text.
json recorded_device(const recording::Metadata& metadata)
{
    auto record = [&metadata](const char* name) {
        json out = json::object();
        auto found = metadata.find(name);
        if (found == metadata.end()) return json(nullptr);
        for (const auto& [key, text] : found->second) {
            const json value = json::parse(text, nullptr, false);
            out[key] = value.is_discarded() ? json(text) : value;
        }
        return out;
    };
    json device = record("kiv.device");
    json status = device.is_object() && device.contains("hardware_status") ? device["hardware_status"] : json(nullptr);
    return {{"time", view::now_millis()},
            {"hardware_status", std::move(status)},
            {"settings", record("kiv.settings")},
            {"calibration", record("kiv.calibration")},
            {"problems", json::array()}};
}

void run_playback(Context& context, const ViewOptions& options, const std::string& host, int port)
{
    view::Playback playback;
    std::string error;
    if (!playback.open(options.file, error)) return fail(context, "view " + options.file, error);
    kiv::Layout layout;
    if (!recorded_layout(playback.metadata(), context.target.layout, layout, error))
        return fail(context, "view " + options.file, error);
    view::EventFeed feed;
    view::LiveState live(feed, options.file, layout, playback.channels());
    live.set_device(recorded_device(playback.metadata()));
    context.interrupt_ends = true;

    view::ViewServer server(live, feed, playback);
    if (!server.bind(host, port)) return fail(context, "view", "cannot listen on " + options.listen);
    const std::string url = "http://" + host + ":" + std::to_string(server.port()) + "/";
    if (context.json)
        std::cout << json{{"url", url}, {"file", options.file}}.dump() << std::endl;
    else
        std::cout << "kiv view: " << url << "  (playing " << options.file << "; Ctrl-C stops)" << std::endl;
    playback.start(live, feed);
    std::thread serving([&server] { server.serve(); });
    while (!interrupted) {
        std::this_thread::sleep_for(kTick);
        if (feed.listeners() == 0) continue;
        live.tick();
        playback.publish();
    }
    server.stop();
    serving.join();
    playback.stop();
}

void run_view(Context& context, const ViewOptions& options)
{
    std::string host, error;
    int port = 0;
    if (!view::parse_listen(options.listen, host, port))
        return usage_error(context,
                           "--listen takes HOST:PORT or PORT with a dotted IPv4 host, not '" + options.listen + "'");
    if (!options.file.empty()) {
        if (!options.channels.empty() || !options.record_dir.empty())
            return usage_error(context, "a playback takes its channels from the file, and records nothing");
        return run_playback(context, options, host, port);
    }
    if (!options.record_dir.empty() && !is_folder(options.record_dir))
        return usage_error(context, "--record-dir: " + options.record_dir + " is not a folder");
    const std::vector<int32_t> channels = chosen_channels(context.target.layout, options.channels, "--channels");

    const std::string address = context.target.ip + ":" + std::to_string(context.target.port);
    view::EventFeed feed;
    view::LiveState live(feed, address, context.target.layout, channels);
    view::ViewDevice device(live, channels);
    if (!device.open(context.target, error)) return fail(context, "cannot log in to " + address, error);
    // Serving ends with Ctrl-C, the normal way.
    context.interrupt_ends = true;
    live.set_device(device.read_device());

    const std::string folder = options.record_dir.empty() ? view::make_recording_folder(error) : options.record_dir;
    if (folder.empty()) return fail(context, "view", error);
    const Target target = context.target;
    view::PageRecording recording(
        folder, channels, target.layout,
        {[&device, target] { return device.metadata(target); }, [&device] { return device.calibration(); }});
    device.tap_frames([&recording](const kiv::FrameView& frame) { recording.on_frame(frame); });

    view::ViewServer server(live, feed, device, recording);
    if (!server.bind(host, port)) return fail(context, "view", "cannot listen on " + options.listen);
    if (!view::is_loopback(host))
        std::cerr << "kiv view: warning: listening on " << host
                  << ", beyond this machine: anyone who can reach it can watch the device and send it commands"
                  << std::endl;
    const std::string url = "http://" + host + ":" + std::to_string(server.port()) + "/";
    if (context.json)
        std::cout << json{{"url", url}, {"device", address}, {"recordings", folder}}.dump() << std::endl;
    else
        std::cout << "kiv view: " << url << "  (device " << address << "; recordings go to " << folder
                  << "; Ctrl-C stops)" << std::endl;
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
        // A recording keeps the streams open with no page watching.
        const bool recording_runs = recording.active();
        if (feed.listeners() > 0 || recording_runs) {
            last_watched = now;
            if (now - status_read >= kStatusInterval && live.state() == NET_KIV_STATE_CONNECTED) {
                status_read = now;
                live.set_hardware_status(device.read_hardware_status());
            }
            device.set_streaming(true);
            live.tick();
            if (recording_runs) feed.publish("recording", recording.status().dump());
        } else if (now - last_watched > kStreamLinger) {
            device.set_streaming(false);
        }
    }
    server.stop();
    serving.join();
    // The streams end before the recording that takes their frames; one
    // still running is finished, not lost.
    device.close();
    if (recording.active()) {
        const view::Outcome stopped = recording.stop();
        if (stopped.status == 200)
            std::cerr << "kiv view: the running recording was finished in " << folder << std::endl;
        else
            std::cerr << "kiv view: the running recording failed: " << stopped.error << std::endl;
    }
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
    view->add_option("--record-dir", options.record_dir,
                     "where recordings started from the page go (default: a new temporary folder)");
    view->add_option("FILE", options.file,
                     "a recording (.mcap or .kivrec) to play back in the page instead of viewing a device");
    view->callback([&context] { run_view(context, options); });
}

}  // namespace kiv::cli
