/*
 * Reads JSON commands line by line from control connections, carries them out and answers with one
 * line per command. start() gives each accepted connection a worker running serve(), which cuts
 * the byte stream into lines and passes the parsed ones to handle(). handle() picks the device and
 * the action, and turns bad arguments into an answer with "ok" false. Quitting is split in two:
 * handle() sets a flag, and serve() acts on it after sending.
 */
#include "control_server.h"

#include <map>

#include "log.h"
#include "net.h"
#include "notification_frame.h"

namespace kivsim {
namespace {

constexpr size_t kMaxLine = 1 << 20;

Json failure(const std::string& error) { return Json{{"ok", false}, {"error", error}}; }
Json success() { return Json{{"ok", true}}; }

// Raw bytes from {"data": text} (each character up to U+00FF is one byte) or
// {"hex": "5154..."}.
bool raw_bytes(const Json& command, std::string* bytes, std::string* error) {
  // If both members are present, "hex" is used and "data" is not looked at. Bytes are appended as
  // they are decoded, so *bytes can hold a part after a failure.
  if (command.contains("hex")) {
    if (!command["hex"].is_string()) return *error = "\"hex\" must be a text", false;
    const std::string hex = command["hex"].get<std::string>();
    if (hex.size() % 2 != 0) return *error = "\"hex\" needs an even number of digits", false;
    for (size_t i = 0; i < hex.size(); i += 2) {
      try {
        size_t used = 0;
        int value = std::stoi(hex.substr(i, 2), &used, 16);
        // stoi stops quietly at the first character it cannot use: "5g" gives 5 with used at 1, so
        // the count is tested too. For "zz" stoi throws by itself, and both cases end in the catch
        // below.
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
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      bytes->push_back(static_cast<char>(c));
      i += 1;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      // The two bytes carry 5 and 6 bits of the code point. C3 A9 gives (3 << 6) | 0x29 = 0xE9,
      // which fits a byte; C4 80 gives 0x100 and is refused.
      unsigned code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      if (code > 0xFF) return *error = "\"data\" holds a character above U+00FF", false;
      bytes->push_back(static_cast<char>(code));
      i += 2;
    } else {
      return *error = "\"data\" holds a character above U+00FF", false;
    }
  }
  return true;
}

}  // namespace

ControlServer::ControlServer(std::string address, uint16_t port, std::vector<Device*> devices,
                             std::function<Json()> ports, std::function<void()> quit)
    : devices_(std::move(devices)),
      ports_(std::move(ports)),
      quit_(std::move(quit)),
      loop_("control", std::move(address), port) {}

ControlServer::~ControlServer() { stop(); }

bool ControlServer::open(std::string* error) { return loop_.open(error); }

void ControlServer::start() {
  loop_.start([this](UniqueFd fd) {
    // The worker's lambda shares ownership, so the connection object outlives this callback and
    // lasts until serve() returns.
    auto connection = std::make_shared<TrackedConnection>(connections_, std::move(fd), ConnKind::Control);
    workers_.spawn([this, connection] { serve(connection->fd()); });
  });
}

void ControlServer::stop() {
  // The order matters: once the accept loop has stopped no new connection can slip in, and cutting
  // the open ones wakes workers that wait for input without a time limit, so that join_all() can
  // finish.
  loop_.stop();
  connections_.shutdown_all();
  workers_.join_all();
}

void ControlServer::serve(int fd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    WaitResult wait = wait_readable(fd, -1);
    if (wait == WaitResult::Failed) return;
    long got = receive_available(fd, buffer, sizeof buffer);
    if (got < 0) return;
    // One read may bring part of a line or several lines. Bytes gather in pending, the loop below
    // takes out the complete lines, and an unfinished rest waits for the next read.
    pending.append(buffer, static_cast<size_t>(got));
    size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      auto command = parse_json(line);
      bool quit = false;
      Json answer = command ? handle(*command, &quit) : failure("not a JSON line");
      std::string text = to_text(answer) + "\n";
      bool sent = send_all(fd, text.data(), text.size(), 5000);
      // The answer goes out before the stop cuts this connection.
      if (quit) quit_();
      // Tested after quit_(), so a quit is carried out even if its answer could not be sent.
      if (!sent) return;
    }
    // Complete lines are already taken out, so this measures the unfinished rest. Without the cap,
    // a client that sends no newline would make pending grow without end.
    if (pending.size() > kMaxLine) {
      const std::string text = to_text(failure("line too long")) + "\n";
      send_all(fd, text.data(), text.size(), 5000);
      return;
    }
  }
}

Json ControlServer::handle(const Json& command, bool* quit) {
  if (!command.is_object()) return failure("a command is a JSON object");
  auto cmd_it = command.find("cmd");
  if (cmd_it == command.end() || !cmd_it->is_string()) return failure("missing \"cmd\"");
  const std::string cmd = cmd_it->get<std::string>();

  // ping, ports and quit come before the device lookup, so they work whatever "device" holds, even
  // with no devices.
  if (cmd == "ping") return Json{{"ok", true}, {"devices", devices_.size()}};
  if (cmd == "ports") {
    Json out = ports_();
    out["ok"] = true;
    return out;
  }
  if (cmd == "quit") {
    *quit = true;
    return success();
  }

  long long index = 0;
  if (command.contains("device")) {
    auto number = integer_member(command, "device");
    if (!number) return failure("\"device\" must be a number");
    index = *number;
  }
  // Compared as long long, so a negative or huge index is refused before the cast to size_t could
  // wrap it. With no devices even the default 0 fails.
  if (index < 0 || index >= static_cast<long long>(devices_.size())) return failure("no device " + std::to_string(index));
  Device& device = *devices_[static_cast<size_t>(index)];

  if (cmd == "counters") return Json{{"ok", true}, {"counters", device.counters_json()}};
  if (cmd == "reset_counters") {
    device.reset_counters();
    return success();
  }
  if (cmd == "status") return Json{{"ok", true}, {"status", device.status_json()}};
  if (cmd == "faults") return Json{{"ok", true}, {"faults", device.faults_json()}};
  if (cmd == "fault") {
    FaultSetting setting;
    std::string error;
    if (!fault_from_json(command, &setting, &error)) return failure(error);
    device.set_fault(setting);
    return success();
  }
  if (cmd == "clear_fault") {
    if (!command.contains("name")) {
      device.clear_faults();
      return success();
    }
    if (!command["name"].is_string()) return failure("\"name\" must be a text");
    return Json{{"ok", true}, {"cleared", device.clear_fault(command["name"].get<std::string>())}};
  }
  if (cmd == "notify") {
    if (!command.contains("body")) return failure("needs \"body\"");
    const Json& body = command["body"];
    std::string text = body.is_string() ? body.get<std::string>() : to_text(body);
    // The limit applies to the text form. A body that is not a text was converted just for this
    // test; device.notify() gets the JSON value itself.
    if (text.empty() || text.size() > kNotificationLengthLimit) return failure("body must be 1 to 9999 bytes");
    // A text body is sent as it stands, so it may be anything, JSON or not.
    int sent = body.is_string() ? device.notify_raw(encode_notification(text)) : device.notify(body);
    return Json{{"ok", true}, {"sent", sent}};
  }
  if (cmd == "notify_raw") {
    std::string bytes, error;
    if (!raw_bytes(command, &bytes, &error)) return failure(error);
    return Json{{"ok", true}, {"sent", device.notify_raw(bytes)}};
  }
  if (cmd == "tracking") {
    TrackingState state;
    if (!command.contains("state") || !command["state"].is_string() ||
        !parse_tracking(command["state"].get<std::string>(), &state)) {
      return failure("\"state\" must be Stopped, Initializing, Tracking or Lost");
    }
    device.set_tracking(state);
    return success();
  }
  if (cmd == "reboot") {
    // A missing "ms" becomes -1, which reboot() takes as the configured time. One that is present
    // but cannot be read as an integer becomes -1 as well, and the next line refuses it.
    long long ms = integer_member(command, "ms").value_or(-1);
    if (command.contains("ms") && (ms < 0 || ms > 3600000)) return failure("\"ms\" must be 0 to 3600000");
    device.reboot(command.contains("ms") ? static_cast<int>(ms) : -1);
    return success();
  }
  if (cmd == "shutdown") {
    device.power_off();
    return success();
  }
  if (cmd == "power_on") {
    device.power_on();
    return success();
  }
  if (cmd == "drop") {
    bool known = false;
    std::string what = command.contains("what") && command["what"].is_string() ? command["what"].get<std::string>() : "";
    int dropped = device.drop(what, &known);
    if (!known) return failure("\"what\" must be command, stream, notification or all");
    return Json{{"ok", true}, {"dropped", dropped}};
  }
  if (cmd == "stream") {
    if (command.contains("flood")) {
      auto size = integer_member(command, "flood");
      if (!size || *size < 0 || *size > 64LL * 1024 * 1024) return failure("\"flood\" must be 0 to 67108864");
      device.set_flood(static_cast<size_t>(*size));
    }
    if (command.contains("rates")) {
      const Json& rates = command["rates"];
      if (!rates.is_object()) return failure("\"rates\" must map channels to Hz");
      // All entries are checked before the first is applied, so one bad rate leaves every rate as
      // it was. The check also ensures that stoi below gets a key it can read.
      for (auto it = rates.begin(); it != rates.end(); ++it) {
        int channel = -1;
        if (!parse_decimal_int(it.key(), &channel) || channel < 0 || channel >= kChannelCount || !it->is_number() ||
            it->get<double>() < 0 || it->get<double>() > 1e6) {
          return failure("bad rate for channel " + it.key());
        }
      }
      for (auto it = rates.begin(); it != rates.end(); ++it) device.set_rate(std::stoi(it.key()), it->get<double>());
    }
    return Json{{"ok", true}, {"status", device.status_json()}};
  }
  return failure("unknown command '" + cmd + "'");
}

}  // namespace kivsim
