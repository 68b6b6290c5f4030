// info, get, set, calib and cfg: reading and writing the device's settings,
// calibration and configuration paths.
#include <functional>
#include <iostream>
#include <optional>
#include <vector>

#include "commands/commands.h"
#include "commands/suggestion.h"
#include "device/reads.h"

namespace kiv::cli {

namespace {

// A device path starts with a slash; the library would send it as it is.
CLI::Validator device_path()
{
    // CLI11 takes an empty string from a validator as acceptance and anything else as the error
    // text. "Config/osd" is refused with the hint "/Config/osd".
    return CLI::Validator(
        [](std::string& path) {
            if (!path.empty() && path[0] == '/') return std::string();
            return "a device path starts with '/' (for example /" + path + ")";
        },
        "PATH");
}

// Runs the reads; prints each for a person or gathers them for --json.
// A failing read is reported and the others still run.
void run_reads(Context& context, const kiv::Device& device, const std::vector<DeviceRead>& reads, json& gathered)
{
    // An interrupt is noticed between two reads, not during one; what was gathered until then
    // stays in place. A failed read leaves its key out of the JSON instead of storing a null, and
    // the status set by fail() tells the caller that something is missing.
    for (const DeviceRead& entry : reads) {
        if (interrupted) return;
        json value;
        if (kiv::Result<void> read = entry.read(device, value); !read) {
            fail(context, "reading " + entry.name, read.error());
            continue;
        }
        if (context.json)
            gathered[entry.name] = value;
        else
            std::cout << entry.name << ":\n" << to_text(value);
    }
}

// Without --json there is nothing left to do here, because run_reads has already printed each
// value as it arrived.
void print_gathered(const Context& context, const json& gathered)
{
    if (context.json) std::cout << gathered.dump(2) << "\n";
}

// Parsing runs with exceptions off, so text that is not JSON comes back as a discarded value and
// is kept as a plain JSON string. For example {"a":1} becomes an object, while the bare word ready
// becomes "ready".
json hardware_status_value(const std::string& text)
{
    json parsed = json::parse(text, nullptr, false);
    return parsed.is_discarded() ? json(text) : parsed;
}

// The calls of one settings record, and what a network write must pass
// before it is sent.
template <typename Record>
struct SettingsCalls {
    std::function<kiv::Result<Record>(const kiv::Device&)> read;
    std::function<kiv::Result<void>(const kiv::Device&, const Record&)> write;
    // Looks at the record as it would be written; false when it must not be
    // (the status then says why). Empty: every record may be written.
    std::function<bool(const Record& before, const Record& after)> approve;
    // A line printed after the record was written; empty for none.
    std::function<std::string(const Record& before, const Record& after)> afterwards;
};

// Reads the record, changes the named fields, writes it back: fields not
// named keep the device's values.
template <typename Record>
void update_record(Context& context, const kiv::Device& device, const SettingsCalls<Record>& calls,
                   const std::string& name, const std::vector<std::string>& pairs)
{
    kiv::Result<Record> current = calls.read(device);
    if (!current) return fail(context, "reading " + name, current.error());
    Record record = *current;
    std::string error;
    if (!assign(record, pairs, error)) return fail(context, "set " + name, error);
    if (calls.approve && !calls.approve(*current, record)) return;
    if (kiv::Result<void> written = calls.write(device, record); !written)
        return fail(context, "writing " + name, written.error());
    const std::string note = calls.afterwards ? calls.afterwards(*current, record) : std::string();
    if (context.json) {
        json out{{name, to_json(record)}};
        if (!note.empty()) out["note"] = note;
        std::cout << out.dump(2) << "\n";
    } else {
        std::cout << name << " written:\n" << to_text(to_json(record));
        if (!note.empty()) std::cout << note << "\n";
    }
}

// A network record that would cut the device off is refused (a usage error,
// nothing written) unless --force; one that changes the device's address or
// the ports a host connects to is confirmed first, since the host reaches
// the device elsewhere afterwards.
SettingsCalls<kiv::Network> network_calls(Context& context, bool force, bool yes)
{
    SettingsCalls<kiv::Network> calls;
    calls.read = [](const kiv::Device& device) { return device.get_network(); };
    calls.write = [force](const kiv::Device& device, const kiv::Network& record) {
        return force ? device.set_network(record, kiv::unchecked) : device.set_network(record);
    };
    calls.approve = [&context, force, yes](const kiv::Network& before, const kiv::Network& after) {
        if (!force) {
            if (std::optional<kiv::NetworkFault> fault = kiv::check_network(after)) {
                std::cerr << "kiv: set network: " << fault->message()
                          << "; nothing was written (--force writes the record unchecked)\n";
                context.status = kUsageStatus;
                return false;
            }
        }
        if (!kiv::network_moves(before, after)) return true;
        const std::string there = kiv::network_endpoint(after);
        const std::string here = context.target.ip + ":" + std::to_string(context.target.port);
        return confirmed(context,
                         {"set network", "move the device (it will answer at " + there + ")",
                          "move the device at " + here + " to " + there + " (it will answer there only)"},
                         yes);
    };
    calls.afterwards = [](const kiv::Network& before, const kiv::Network& after) {
        return kiv::network_moves(before, after) ? "the device will answer at " + kiv::network_endpoint(after)
                                                 : std::string();
    };
    return calls;
}

template <typename Record>
SettingsCalls<Record> plain_calls(kiv::Result<Record> (kiv::Device::*read)() const,
                                  kiv::Result<void> (kiv::Device::*write)(const Record&) const)
{
    SettingsCalls<Record> calls;
    calls.read = [read](const kiv::Device& device) { return (device.*read)(); };
    calls.write = [write](const kiv::Device& device, const Record& record) { return (device.*write)(record); };
    return calls;
}

// The pairs tried on a blank record before anything is sent: a field the
// record lacks or a value it cannot take is a usage error, with the record's
// fields (and the one a mistyped name was most likely meant to be).
template <class Record>
bool pairs_fit(Context& context, const std::string& name, const std::vector<std::string>& pairs)
{
    // Only the names and value types matter here, so a value-initialised record is enough and no
    // login is needed. The same pairs are assigned again later to the record read from the device.
    Record blank{};
    std::string error;
    if (assign(blank, pairs, error)) return true;
    std::vector<std::string> fields;
    const json described = to_json(blank);
    // The field names come from the record's JSON form, so the list follows to_json without a
    // second table to maintain.
    for (auto field = described.begin(); field != described.end(); ++field) fields.push_back(field.key());
    const std::string unknown = "unknown field '";
    // This relies on the wording of assign's message: the name sits between the 15-character
    // prefix and one closing quote. For "unknown field 'imu_enabel'" the length is 26, and 26 - 15
    // - 1 gives the 10 characters of imu_enabel. If the wording changes, the suggestion is no
    // longer made but the error is still shown.
    if (error.rfind(unknown, 0) == 0) {
        const std::string key = error.substr(unknown.size(), error.size() - unknown.size() - 1);
        if (std::optional<std::string> meant = closest_name(key, fields)) error += " (did you mean " + *meant + "?)";
    }
    std::cerr << "kiv: set " << name << ": " << error << "; the fields of " << name << ": " << joined(fields) << "\n";
    // The status is set directly instead of through fail(), so that a mistyped command line gets
    // the usage status.
    context.status = kUsageStatus;
    return false;
}

template <class Record>
void set_record(Context& context, const SettingsCalls<Record>& calls, const std::string& name,
                const std::vector<std::string>& pairs)
{
    if (!pairs_fit<Record>(context, name, pairs)) return;
    std::optional<Login> login = open_device(context);
    if (!login) return;
    update_record<Record>(context, login->device, calls, name, pairs);
}

}  // namespace

void register_info(CLI::App& app, Context& context)
{
    auto* info = app.add_subcommand("info", "hardware status, settings and calibration of the device");
    info->callback([&context] {
        std::optional<Login> login = open_device(context);
        if (!login) return;
        json gathered;
        // A reference into the login, which stays alive until the callback ends.
        const std::string& status = login->hardware_status;
        if (context.json)
            gathered["hardware_status"] = hardware_status_value(status);
        else
            std::cout << "hardware status:\n  " << (status.empty() ? "(none)" : status) << "\n";
        // Both groups of reads add to the same object. It is printed even if some of them failed,
        // so one unavailable record does not hide the rest; get and calib print their JSON only
        // when the status is still 0.
        run_reads(context, login->device, settings_reads(), gathered);
        run_reads(context, login->device, calibration_reads({0, 1}), gathered);
        print_gathered(context, gathered);
    });
}

void register_settings(CLI::App& app, Context& context)
{
    static std::string record;
    static std::vector<std::string> pairs;
    const std::vector<std::string> records{"network", "smart", "osd"};

    auto* get = app.add_subcommand("get", "read a settings record: network, smart or osd");
    get->add_option("record", record, "network | smart | osd")->required()->check(CLI::IsMember(records));
    get->callback([&context] {
        std::optional<Login> login = open_device(context);
        if (!login) return;
        json gathered;
        run_reads(context, login->device, {settings_read(record)}, gathered);
        if (context.status == 0) print_gathered(context, gathered);
    });

    static bool force = false;
    static bool yes = false;
    auto* set = app.add_subcommand(
        "set",
        "change fields of a settings record, e.g. set smart imu_enable=1 tof_enable=0; a network record "
        "that would cut the device off is refused, a new address or port is confirmed first");
    set->add_option("record", record, "network | smart | osd")->required()->check(CLI::IsMember(records));
    set->add_option("fields", pairs, "field=value pairs")->required();
    set->add_flag("--force", force, "network: write the record unchecked, for a device whose rules differ");
    set->add_flag("--yes,-y", yes, "network: change the address or ports without asking");
    set->callback([&context] {
        if (record == "network")
            set_record<kiv::Network>(context, network_calls(context, force, yes), record, pairs);
        else if (record == "smart")
            set_record<kiv::Smart>(context, plain_calls(&kiv::Device::get_smart, &kiv::Device::set_smart), record,
                                   pairs);
        else
            set_record<kiv::Osd>(context, plain_calls(&kiv::Device::get_osd, &kiv::Device::set_osd), record, pairs);
    });
}

void register_calibration(CLI::App& app, Context& context)
{
    static std::string record = "all";
    static std::vector<int> cameras{0, 1};
    auto* calib = app.add_subcommand("calib", "read calibration: lens, imu, cam2imu, imu2cam, tof2imu, imu2tof or all");
    calib->add_option("record", record, "which record")
        ->check(CLI::IsMember({"all", "lens", "imu", "cam2imu", "imu2cam", "tof2imu", "imu2tof"}))
        ->capture_default_str();
    calib->add_option("--camera", cameras, "camera numbers for the lens record")->capture_default_str();
    // --camera matters for "lens", with one read per number, and for "all", which passes the whole
    // list on. The other records are read with a camera number of 0 whatever was given. With
    // --json a single failed read suppresses the whole object, while in text form the records that
    // succeeded have already been printed.
    calib->callback([&context] {
        std::optional<Login> login = open_device(context);
        if (!login) return;
        std::vector<DeviceRead> reads;
        if (record == "all")
            reads = calibration_reads(cameras);
        else if (record == "lens")
            for (int camera : cameras) reads.push_back(calibration_read("lens", camera));
        else
            reads.push_back(calibration_read(record, 0));
        json gathered;
        run_reads(context, login->device, reads, gathered);
        if (context.status == 0) print_gathered(context, gathered);
    });
}

void register_cfg(CLI::App& app, Context& context)
{
    static std::string path;
    static std::string body_argument;
    // The default is 1 << 20, or 1048576 bytes; the range check below allows from 1 up to 1 << 26,
    // or 67108864. The value is therefore positive when it is converted to size_t.
    static int capacity = 1 << 20;
    auto* cfg = app.add_subcommand("cfg", "read or write any configuration path as raw JSON");
    // Exactly one of get and set must follow, so a bare "cfg" is refused by the parser.
    cfg->require_subcommand(1);

    auto* get = cfg->add_subcommand("get", "print the reply body of a GET of PATH");
    get->add_option("path", path, "device path, e.g. /Config/smart")->required()->check(device_path());
    get->add_option("--size", capacity, "largest body to take, in bytes")
        ->capture_default_str()
        ->check(CLI::Range(1, 1 << 26));
    get->callback([&context] {
        std::optional<Login> login = open_device(context);
        if (!login) return;
        // A body longer than --size fails instead of being cut silently.
        kiv::Result<std::string> body = login->device.get_cfg(path, static_cast<std::size_t>(capacity));
        // Handled apart from the other errors so that the message can name the limit and the
        // option that raises it.
        if (!body && body.error().kind == kiv::Errc::TooLarge)
            return fail(context, "cfg get " + path,
                        "the reply is longer than " + std::to_string(capacity) + " bytes (--size)");
        if (!body) return fail(context, "cfg get " + path, body.error());
        // A refusal ({"errCode":N}) is an error of the C++ layer's, above.
        // The text ends at its first NUL byte, as the device's JSON does.
        std::cout << body->substr(0, body->find('\0')) << "\n";
    });

    auto* set = cfg->add_subcommand("set", "PUT a JSON body (text or @file) to PATH");
    set->add_option("path", path, "device path")->required()->check(device_path());
    set->add_option("body", body_argument, "JSON text, or @file")->required();
    set->callback([&context] {
        std::string body, error;
        // The file is read and the text checked as JSON before the login. The parsed form is then
        // dropped: the device receives the text as it was given, with its spacing and key order.
        if (!argument_text(body_argument, body, error)) return fail(context, "cfg set", error);
        if (json::parse(body, nullptr, false).is_discarded()) return fail(context, "cfg set", "the body is not JSON");
        std::optional<Login> login = open_device(context);
        if (!login) return;
        if (kiv::Result<void> written = login->device.set_cfg(path, body); !written)
            return fail(context, "cfg set " + path, written.error());
        if (context.json)
            std::cout << json{{"path", path}, {"result", "ok"}}.dump() << "\n";
        else
            std::cout << "ok\n";
    });
}

}  // namespace kiv::cli
