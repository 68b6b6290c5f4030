// bridge: the device's data, live, to the field's viewers over the WebSocket
// protocol they speak (bridge_protocol.h): each channel's raw frames and its
// typed topic in the standard ROS 2 definitions. It serves until Ctrl-C; with
// --record FILE it also writes every channel it serves into a recording.
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "bridge/bridge_device.h"
#include "bridge/bridge_command.h"
#include "bridge/bridge_server.h"
#include "commands/commands.h"
#include "record/recorder.h"
#include "streaming/stream_checks.h"
#include "streaming/stream_monitor.h"
#include "view/view_server.h"

namespace kiv::cli {

namespace {

// Sets how often the main thread looks for Ctrl-C, so shutdown starts up to a tenth of a second
// after it.
constexpr auto kTick = std::chrono::milliseconds(100);

struct BridgeOptions {
    std::string listen = "127.0.0.1:8765";
    std::vector<std::string> channels;  // numbers or names of the layout; none: all of the layout
    std::vector<std::string> allowed_origins;
    std::string record;
    // Takes its default from the queue's own limits, 1024 messages, so the two cannot drift apart.
    size_t client_queue = bridge::QueueLimits{}.messages;
};

void usage_error(Context& context, const std::string& why)
{
    fail(context, "bridge", why);
    // Set after fail(), so that the usage status is the one that stands.
    context.status = kUsageStatus;
}

// Fills `channels` in the order the user gave. On failure the list may be partly filled, and the
// caller must stop with the error.
bool served_channels(const BridgeOptions& options, const kiv::Layout& layout, std::vector<int32_t>& channels,
                     std::string& error)
{
    if (options.channels.empty()) {
        for (const kiv::ChannelLayout& channel : layout.channels()) channels.push_back(channel.number);
        return true;
    }
    for (const std::string& text : options.channels) {
        const std::optional<int> number = layout.channel_number(text);
        if (!number) {
            error = "--channels: '" + text + "' is neither a channel number nor a channel of the layout";
            return false;
        }
        // A channel named twice is served once, even if it is given once by number and once by
        // name. Otherwise the topic table would advertise the same raw id twice.
        if (std::find(channels.begin(), channels.end(), *number) == channels.end()) channels.push_back(*number);
    }
    return true;
}

// The device's connection states, told to every client as status messages.
class StateAnnouncer {
public:
    // Once detached (nullptr), no call is in progress nor will be.
    void attach(bridge::BridgeServer* server)
    {
        // Waits for an on_state() in progress, since that holds the same mutex while it uses the
        // server.
        std::lock_guard<std::mutex> lock(mutex_);
        server_ = server;
    }
    void on_state(kiv::State state)
    {
        // Held through announce() and not just while the pointer is read, so the server cannot be
        // detached in the middle of a call.
        std::lock_guard<std::mutex> lock(mutex_);
        bridge::BridgeServer* server = server_;
        // States that arrive before the server is attached, such as those during login, are
        // dropped.
        if (!server) return;
        // Only these three states are announced: level 0 for connected, level 1 for disconnected
        // or error. The others pass silently.
        if (state == kiv::State::Connected)
            server->announce(0, "device connected");
        else if (state == kiv::State::Disconnected || state == kiv::State::Error)
            server->announce(1, std::string("device ") + kiv::state_name(static_cast<int32_t>(state)) +
                                    ": data resumes when it is back");
    }

private:
    std::mutex mutex_;
    bridge::BridgeServer* server_ = nullptr;
};

// Reports its own failure, so the caller only has to return. A wrong file name counts as a usage
// error, while a recorder that cannot open the file does not.
bool open_recording(Context& context, const BridgeOptions& options, const Login& login,
                    const std::vector<int32_t>& channels, Recorder& recorder)
{
    if (!is_mcap_path(options.record)) {
        usage_error(context, "--record takes a .mcap file (the bridge records every channel it serves into one)");
        return false;
    }
    recording::WriterOptions writer;
    writer.layout = context.target.layout;
    std::string error;
    if (!recorder.open(options.record, channels, device_metadata(login, context.target), writer,
                       device_calibration(login.device), error)) {
        fail(context, "recording", error);
        return false;
    }
    return true;
}

void say_where(Context& context, const std::string& url, const std::string& address)
{
    if (context.json)
        std::cout << json{{"url", url}, {"device", address}}.dump() << std::endl;
    else
        std::cout << "kiv bridge: " << url << "  (device " << address << "; Ctrl-C stops)" << std::endl;
}

// Options are checked before the device is opened, so a typing mistake costs no login. Then the
// recorder, device and server are built in that order, and the calling thread waits for Ctrl-C
// while another one serves.
void run_bridge(Context& context, const BridgeOptions& options)
{
    std::string host, error;
    int port = 0;
    if (!view::parse_listen(options.listen, host, port))
        return usage_error(context,
                           "--listen takes HOST:PORT or PORT with a dotted IPv4 host, not '" + options.listen + "'");
    std::vector<int32_t> channels;
    if (!served_channels(options, context.target.layout, channels, error)) return usage_error(context, error);

    // Declared before the login, whose state handler keeps a reference to it, so that it is
    // destroyed after the login.
    StateAnnouncer announcer;
    LoginHandlers handlers;
    handlers.on_state = [&announcer](kiv::State state) { announcer.on_state(state); };
    std::optional<Login> login = open_device(context, handlers);
    if (!login) return;
    const std::string address = context.target.ip + ":" + std::to_string(context.target.port);

    Recorder recorder;
    StreamMonitor monitor;
    const bool recording = !options.record.empty();
    if (recording) {
        if (!open_recording(context, options, *login, channels, recorder)) return;
        monitor.record(&recorder);
        monitor.start();
    }
    // Without a recording the device gets an empty handler, and frames go only towards the server.
    bridge::BridgeDevice device(login->device, recording ? monitor.handler() : kiv::Stream::Handler{});
    bridge::ServerOptions server_options;
    server_options.allowed_origins = options.allowed_origins;
    // Only the message count comes from the command line. The queue's byte limit keeps its default
    // of 32 MiB, so large frames can be dropped well before the count is reached.
    server_options.client_queue.messages = options.client_queue;
    // Stamps the static transforms, which belong to no frame, with the start time in Unix
    // nanoseconds.
    const uint64_t started_ns = uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    // Server and device need each other: the server switches streams through the callback, and the
    // device passes its frames to the server. The device is therefore built first and learns of
    // the server afterwards through serve_to().
    bridge::BridgeServer server(
        bridge::TopicTable(context.target.layout, channels, device_calibration(login->device), started_ns),
        {{"device", address}}, [&device](int32_t channel, bool on) { device.set_stream(channel, on); }, server_options);
    device.serve_to(&server);
    announcer.attach(&server);
    // Binding happens before the serving thread starts, so a port already in use is reported here
    // and the actual port is known for the printed URL.
    if (!server.bind(host, port)) return fail(context, "bridge", "cannot listen on " + options.listen);
    // A recording asks for all served channels now, whether or not a client ever subscribes to
    // them.
    if (recording && !device.keep_open(channels, error)) return fail(context, "bridge", error);
    // Only a warning, and serving goes on. It goes to stderr, so that stdout carries nothing but
    // the line with the URL.
    if (!view::is_loopback(host))
        std::cerr << "kiv bridge: warning: listening on " << host
                  << ", beyond this machine: anyone who can reach it can watch the device" << std::endl;
    context.interrupt_ends = true;
    // Uses the server's port and not the parsed one, which is 0 when the user asked for a free
    // port.
    say_where(context, "ws://" + host + ":" + std::to_string(server.port()), address);

    std::thread serving([&server] { server.serve(); });
    while (!interrupted) std::this_thread::sleep_for(kTick);
    // Shutdown runs from the source outwards: first the streams close, then the announcer lets go
    // of the server, and only then does the server stop. The join makes sure that serve() has
    // returned before the totals below are read.
    device.close_all();
    announcer.attach(nullptr);
    server.stop();
    serving.join();

    if (server.client_drops() > 0 || server.bridge_drops() > 0)
        std::cerr << "kiv bridge: " << server.client_drops() << " message(s) dropped for clients that read slowly, "
                  << server.bridge_drops() << " frame(s) dropped while the bridge was behind" << std::endl;
    if (recording) {
        // The monitor is detached from the recorder before the commit, so the file is not finished
        // while the monitor still refers to it.
        monitor.record(nullptr);
        if (!recorder.commit(error)) fail(context, "recording", error);
    }
}

}  // namespace

void register_bridge(CLI::App& app, Context& context)
{
    // Static because the parser keeps references to these fields and fills them after this
    // function has returned.
    static BridgeOptions options;
    auto* bridge = app.add_subcommand(
        "bridge", "serve the device's data live to WebSocket viewers (subprotocol foxglove.websocket.v1) until Ctrl-C");
    bridge->add_option("--listen", options.listen, "HOST:PORT to serve on (port 0 picks a free one)")
        ->capture_default_str();
    bridge
        ->add_option("--channels", options.channels,
                     "channels to serve, by number or by name in the layout (default: every channel of the layout)")
        ->delimiter(',');
    bridge->add_option("--allow-origin", options.allowed_origins,
                       "also accept browser pages of this origin (e.g. http://127.0.0.1:8080); repeat for more");
    bridge->add_option("--record", options.record, "also record every served channel into FILE (.mcap)");
    bridge
        ->add_option("--client-queue", options.client_queue,
                     "messages waiting per client before its oldest are dropped")
        ->check(above_zero())
        ->capture_default_str();
    // `options` needs no capture because it is static. The context is captured by reference and
    // must outlive the parsing.
    bridge->callback([&context] { run_bridge(context, options); });
}

}  // namespace kiv::cli
