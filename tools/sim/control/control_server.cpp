/*
 * Serves JSON commands over TCP, one object per line, and answers each with one line. The accept
 * loop passes a connection to a worker, serve cuts its bytes into lines, and handle looks the
 * command up first among those for the whole simulator, then among those for one device. The
 * command functions check their arguments, act on the Device and return the answer. Connections
 * are served side by side, so commands from two of them can reach the same Device at once.
 */
#include "control/control_server.h"

#include <vector>

#include "log.h"
#include "net.h"
#include "notification/notification_frame.h"

namespace kiv::sim {
namespace {

// The most bytes an unfinished line may hold, 1048576; serve checks it after taking out the
// complete lines.
constexpr size_t kMaxLine = 1 << 20;

Json failure(const std::string& error) { return Json{{"ok", false}, {"error", error}}; }
Json success() { return Json{{"ok", true}}; }

// Raw bytes from {"data": text} (each character up to U+00FF is one byte) or
// {"hex": "5154..."}.
bool raw_bytes(const Json& command, std::string* bytes, std::string* error)
{
    // "hex" wins when both members are given; "data" is then not looked at.
    if (command.contains("hex")) {
        // The comma operator sets *error and then yields false, so one statement both explains and
        // refuses. The same form is used in the other checks below.
        if (!command["hex"].is_string()) return *error = "\"hex\" must be a text", false;
        const std::string hex = command["hex"].get<std::string>();
        if (hex.size() % 2 != 0) return *error = "\"hex\" needs an even number of digits", false;
        for (size_t i = 0; i < hex.size(); i += 2) {
            try {
                size_t used = 0;
                // "5154" gives the bytes 0x51 and 0x54. std::stoi throws on "zz", but on "4g" it
                // returns 4 with used at 1, so the count is checked as well and both end in the
                // same refusal.
                int value = std::stoi(hex.substr(i, 2), &used, 16);
                if (used != 2) throw std::invalid_argument("hex");
                bytes->push_back(static_cast<char>(value));
            } catch (const std::exception&) {
                return *error = "\"hex\" holds a non-hex digit", false;
            }
        }
        return true;
    }
    if (!command.contains("data") || !command["data"].is_string()) return *error = "needs \"data\" or \"hex\"", false;
    // Decode UTF-8 code points and keep each as one byte.
    const std::string utf8 = command["data"].get<std::string>();
    // Each branch moves i past the sequence it has read, so the next pass starts on a lead byte.
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            bytes->push_back(static_cast<char>(c));
            i += 1;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            // The lead byte gives the upper bits and the next byte the lower six: C3 A9 becomes
            // (0x03 << 6) | 0x29 = 0xE9. C3 BF is the last to fit, at 0xFF; C4 80 gives 0x100 and
            // is refused.
            unsigned code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            if (code > 0xFF) return *error = "\"data\" holds a character above U+00FF", false;
            bytes->push_back(static_cast<char>(code));
            i += 2;
        } else {
            // Sequences of three or four bytes stand for U+0800 and up, which no single byte can
            // hold. A two-byte lead at the very end of the text lands here too.
            return *error = "\"data\" holds a character above U+00FF", false;
        }
    }
    return true;
}

// What a command about the simulator as a whole may use.
struct SimulatorScope {
    size_t device_count;
    // Both this reference and the quit pointer are borrowed, quit from a local variable of serve,
    // so a scope must not outlive the one call it is made for.
    const std::function<Json()>& ports;
    bool* quit;
};

// run is a plain function pointer, so the lambdas in the tables cannot capture anything; what a
// command needs has to come through its arguments.
struct SimulatorCommand {
    const char* name;
    Json (*run)(const SimulatorScope& scope);
};

// A command about one device (selected by "device").
struct DeviceCommand {
    const char* name;
    Json (*run)(const Json& command, Device& device);
};

Json notify(const Json& command, Device& device)
{
    if (!command.contains("body")) return failure("needs \"body\"");
    const Json& body = command["body"];
    // The length is checked on this text: a string body counts its own bytes, any other body those
    // of its JSON form.
    std::string text = body.is_string() ? body.get<std::string>() : to_text(body);
    if (text.empty() || text.size() > kNotificationLengthLimit) return failure("body must be 1 to 9999 bytes");
    // A text body is sent as it stands, so it may be anything, JSON or not.
    int sent = body.is_string() ? device.notify_raw(encode_notification(text)) : device.notify(body);
    return Json{{"ok", true}, {"sent", sent}};
}

// Unlike notify, this puts no notification frame around the bytes, so a client can send a broken
// or partial frame on purpose.
Json notify_raw(const Json& command, Device& device)
{
    std::string bytes, error;
    if (!raw_bytes(command, &bytes, &error)) return failure(error);
    return Json{{"ok", true}, {"sent", device.notify_raw(bytes)}};
}

Json clear_fault(const Json& command, Device& device)
{
    if (!command.contains("name")) {
        device.clear_faults();
        return success();
    }
    // Refused rather than treated as absent, since an absent "name" clears every fault.
    if (!command["name"].is_string()) return failure("\"name\" must be a text");
    return Json{{"ok", true}, {"cleared", device.clear_fault(command["name"].get<std::string>())}};
}

Json set_fault(const Json& command, Device& device)
{
    FaultSetting setting;
    std::string error;
    // The setting reaches the device only once the whole command has been parsed, so a refused one
    // changes no fault.
    if (!fault_from_json(command, &setting, &error)) return failure(error);
    device.set_fault(setting);
    return success();
}

Json set_tracking(const Json& command, Device& device)
{
    TrackingState state;
    // command is const, so [] cannot add a missing key; contains has to come first, and the type
    // check before get.
    if (!command.contains("state") || !command["state"].is_string() ||
        !parse_tracking(command["state"].get<std::string>(), &state)) {
        return failure("\"state\" must be Stopped, Initializing, Tracking or Lost");
    }
    device.set_tracking(state);
    return success();
}

Json reboot(const Json& command, Device& device)
{
    // -1 marks both an absent "ms" and one that is not an integer. The next check tells them
    // apart: a given "ms" of -1 is refused, while an absent one goes on to the device as -1. The
    // upper limit is one hour.
    long long ms = integer_member(command, "ms").value_or(-1);
    if (command.contains("ms") && (ms < 0 || ms > 3600000)) return failure("\"ms\" must be 0 to 3600000");
    device.reboot(command.contains("ms") ? static_cast<int>(ms) : -1);
    return success();
}

Json drop(const Json& command, Device& device)
{
    bool known = false;
    std::string what =
        command.contains("what") && command["what"].is_string() ? command["what"].get<std::string>() : "";
    // The device decides whether the word is valid and says so through known; the count is used
    // only if it is.
    int dropped = device.drop(what, &known);
    if (!known) return failure("\"what\" must be command, stream, notification or all");
    return Json{{"ok", true}, {"dropped", dropped}};
}

// {"flood": SIZE}; true when absent.
bool set_flood(const Json& command, Device& device, Json* refusal)
{
    if (!command.contains("flood")) return true;
    auto size = integer_member(command, "flood");
    // The range is checked while the number is still signed: cast to size_t first, -1 would turn
    // into a huge size. The limit is 64 MiB.
    if (!size || *size < 0 || *size > 64LL * 1024 * 1024) {
        return *refusal = failure("\"flood\" must be 0 to 67108864"), false;
    }
    device.set_flood(static_cast<size_t>(*size));
    return true;
}

// {"rates": {"CH": HZ, ...}}: every rate is checked before any is applied.
bool set_rates(const Json& command, Device& device, Json* refusal)
{
    if (!command.contains("rates")) return true;
    const Json& rates = command["rates"];
    if (!rates.is_object()) return *refusal = failure("\"rates\" must map channels to Hz"), false;
    for (auto it = rates.begin(); it != rates.end(); ++it) {
        int channel = -1;
        // The order matters: the key must parse before channel is compared, and the value must be
        // a number before get<double> is called, which would throw on a text.
        if (!parse_decimal_int(it.key(), &channel) || channel < 0 || channel >= kChannelCount || !it->is_number() ||
            it->get<double>() < 0 || it->get<double>() > 1e6) {
            return *refusal = failure("bad rate for channel " + it.key()), false;
        }
    }
    // Relies on the first pass, which has already parsed each key and checked each value.
    for (auto it = rates.begin(); it != rates.end(); ++it) device.set_rate(std::stoi(it.key()), it->get<double>());
    return true;
}

// With neither "flood" nor "rates" this changes nothing and just reports the status.
Json stream(const Json& command, Device& device)
{
    Json refusal;
    if (!set_flood(command, device, &refusal) || !set_rates(command, device, &refusal)) return refusal;
    return Json{{"ok", true}, {"status", device.status_json()}};
}

// Built once, on the first call, which C++ makes thread-safe for a local static. The table then
// lives to the end of the program, so the pointers that find_command returns into it stay valid.
const std::vector<SimulatorCommand>& simulator_commands()
{
    static const std::vector<SimulatorCommand> commands = {
        {"ping",
         [](const SimulatorScope& s) {
             return Json{{"ok", true}, {"devices", s.device_count}};
         }},
        {"ports",
         [](const SimulatorScope& s) {
             Json out = s.ports();
             out["ok"] = true;
             return out;
         }},
        {"quit",
         [](const SimulatorScope& s) {
             *s.quit = true;
             // The flag only notes the request; serve acts on it after sending this answer.
             return success();
         }},
    };
    return commands;
}

// Searched after simulator_commands, so a name present in both tables would reach only the other
// one.
const std::vector<DeviceCommand>& device_commands()
{
    static const std::vector<DeviceCommand> commands = {
        {"counters",
         [](const Json&, Device& d) {
             return Json{{"ok", true}, {"counters", d.counters_json()}};
         }},
        {"reset_counters",
         [](const Json&, Device& d) {
             d.reset_counters();
             return success();
         }},
        {"status",
         [](const Json&, Device& d) {
             return Json{{"ok", true}, {"status", d.status_json()}};
         }},
        {"faults",
         [](const Json&, Device& d) {
             return Json{{"ok", true}, {"faults", d.faults_json()}};
         }},
        {"fault", set_fault},
        {"clear_fault", clear_fault},
        {"notify", notify},
        {"notify_raw", notify_raw},
        {"tracking", set_tracking},
        {"reboot", reboot},
        {"shutdown",
         [](const Json&, Device& d) {
             d.power_off();
             return success();
         }},
        {"power_on",
         [](const Json&, Device& d) {
             d.power_on();
             return success();
         }},
        {"drop", drop},
        {"stream", stream},
    };
    return commands;
}

template <typename Command>
const Command* find_command(const std::vector<Command>& commands, const std::string& name)
{
    for (const Command& command : commands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

// The device "device" names (default 0); nullptr with *refusal set when there
// is no such device.
Device* select_device(const Json& command, const std::vector<Device*>& devices, Json* refusal)
{
    long long index = 0;
    if (command.contains("device")) {
        auto number = integer_member(command, "device");
        if (!number) return *refusal = failure("\"device\" must be a number"), nullptr;
        index = *number;
    }
    // Compared as signed numbers, so a negative index is refused before the cast to size_t below.
    if (index < 0 || index >= static_cast<long long>(devices.size())) {
        return *refusal = failure("no device " + std::to_string(index)), nullptr;
    }
    return devices[static_cast<size_t>(index)];
}

}  // namespace

// The devices are borrowed: they must outlive the server, whose workers use them until stop has
// joined them.
ControlServer::ControlServer(std::string address, uint16_t port, std::vector<Device*> devices,
                             std::function<Json()> ports, std::function<void()> quit)
    : devices_(std::move(devices)),
      ports_(std::move(ports)),
      quit_(std::move(quit)),
      loop_("control", std::move(address), port)
{}

ControlServer::~ControlServer() { stop(); }

bool ControlServer::open(std::string* error) { return loop_.open(error); }

void ControlServer::start()
{
    loop_.start([this](UniqueFd fd) {
        // Registered before the worker is spawned, so a stop can cut a connection that is not
        // being served yet. It is shared because a TrackedConnection cannot be copied or moved
        // into the lambda; the worker's copy keeps it open and registered while serve runs.
        auto connection = std::make_shared<TrackedConnection>(connections_, std::move(fd), ConnKind::Control);
        workers_.spawn([this, connection] { serve(connection->fd()); });
    });
}

void ControlServer::stop()
{
    // The order matters. Once the loop has stopped, no new connection can join the set; shutting
    // down the rest wakes workers that wait without a time limit, and only then can the join
    // finish. Joining first would hang on an idle client.
    loop_.stop();
    connections_.shutdown_all();
    workers_.join_all();
}

void ControlServer::serve(int fd)
{
    std::string pending;
    char buffer[4096];
    for (;;) {
        WaitResult wait = wait_readable(fd, -1);
        if (wait == WaitResult::Failed) return;
        long got = receive_available(fd, buffer, sizeof buffer);
        // A negative result ends the connection; zero adds nothing and goes back to waiting.
        if (got < 0) return;
        pending.append(buffer, static_cast<size_t>(got));
        size_t newline;
        // One read may bring several commands or part of one. Complete lines are answered in
        // order, and an unfinished tail stays in pending for the next read.
        while ((newline = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            // Accepts lines ended by "\r\n" as well as by "\n".
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            auto command = parse_json(line);
            bool quit = false;
            Json answer = command ? handle(*command, &quit) : failure("not a JSON line");
            std::string text = to_text(answer) + "\n";
            bool sent = send_all(fd, text.data(), text.size(), 5000);
            // The answer goes out before the stop cuts this connection.
            if (quit) quit_();
            // Checked after quit_, so a client that hangs up before reading the answer still gets
            // its quit carried out.
            if (!sent) return;
        }
        // No newline is left in pending here, so this measures a single unfinished line. Without
        // the limit, a client that sends no newline would make it grow without end.
        if (pending.size() > kMaxLine) {
            const std::string text = to_text(failure("line too long")) + "\n";
            send_all(fd, text.data(), text.size(), 5000);
            return;
        }
    }
}

Json ControlServer::handle(const Json& command, bool* quit)
{
    if (!command.is_object()) return failure("a command is a JSON object");
    auto cmd_it = command.find("cmd");
    if (cmd_it == command.end() || !cmd_it->is_string()) return failure("missing \"cmd\"");
    const std::string cmd = cmd_it->get<std::string>();

    // Tried before a device is selected, so "ping", "ports" and "quit" work with no devices at
    // all, or with a "device" that does not exist.
    if (const SimulatorCommand* simulator = find_command(simulator_commands(), cmd)) {
        return simulator->run(SimulatorScope{devices_.size(), ports_, quit});
    }
    Json refusal;
    // Selected before the name is looked up: an unknown command for a device that does not exist
    // is answered with the device's error.
    Device* device = select_device(command, devices_, &refusal);
    if (!device) return refusal;
    const DeviceCommand* found = find_command(device_commands(), cmd);
    if (!found) return failure("unknown command '" + cmd + "'");
    return found->run(command, *device);
}

}  // namespace kiv::sim
