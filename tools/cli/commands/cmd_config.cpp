// info, get, set, calib and cfg: reading and writing the device's settings,
// calibration and configuration paths.
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "commands/commands.h"
#include "device/reads.h"
#include "device/result_text.h"

namespace kiv::cli {

namespace {

// A device path starts with a slash; the library would send it as it is.
CLI::Validator device_path()
{
    return CLI::Validator(
        [](std::string& path) {
            if (!path.empty() && path[0] == '/') return std::string();
            return "a device path starts with '/' (for example /" + path + ")";
        },
        "PATH");
}

// Runs the reads; prints each for a person or gathers them for --json.
// A failing read is reported and the others still run.
void run_reads(Context& context, Session& session, const std::vector<DeviceRead>& reads, json& gathered)
{
    for (const DeviceRead& entry : reads) {
        if (interrupted) return;
        json value;
        int result = entry.read(session.handle(), value);
        if (result != 1) {
            fail(context, "reading " + entry.name, describe_exchange(result, Exchange::Read));
            continue;
        }
        if (context.json)
            gathered[entry.name] = value;
        else
            std::cout << entry.name << ":\n" << to_text(value);
    }
}

void print_gathered(const Context& context, const json& gathered)
{
    if (context.json) std::cout << gathered.dump(2) << "\n";
}

json hardware_status_value(const std::string& text)
{
    json parsed = json::parse(text, nullptr, false);
    return parsed.is_discarded() ? json(text) : parsed;
}

int write_record(net_kiv_handle* h, const net_kiv_cfg_network& r) { return net_kiv_set_cfg_network(h, &r); }
int write_record(net_kiv_handle* h, const net_kiv_cfg_smart& r) { return net_kiv_set_cfg_smart(h, &r); }
int write_record(net_kiv_handle* h, const net_kiv_cfg_osd& r) { return net_kiv_set_cfg_osd(h, &r); }

int read_record(net_kiv_handle* h, net_kiv_cfg_network& r) { return net_kiv_get_cfg_network(h, &r); }
int read_record(net_kiv_handle* h, net_kiv_cfg_smart& r) { return net_kiv_get_cfg_smart(h, &r); }
int read_record(net_kiv_handle* h, net_kiv_cfg_osd& r) { return net_kiv_get_cfg_osd(h, &r); }

// Reads the record, changes the named fields, writes it back: fields not
// named keep the device's values.
template <typename Record>
void update_record(Context& context, Session& session, const std::string& name, const std::vector<std::string>& pairs)
{
    Record record{};
    int result = read_record(session.handle(), record);
    if (result != 1) return fail(context, "reading " + name, describe_exchange(result, Exchange::Read));
    std::string error;
    if (!assign(record, pairs, error)) return fail(context, "set " + name, error);
    result = write_record(session.handle(), record);
    if (result != 1) return fail(context, "writing " + name, describe_exchange(result, Exchange::Write));
    if (context.json)
        std::cout << json{{name, to_json(record)}}.dump(2) << "\n";
    else
        std::cout << name << " written:\n" << to_text(to_json(record));
}

}  // namespace

void register_info(CLI::App& app, Context& context)
{
    auto* info = app.add_subcommand("info", "hardware status, settings and calibration of the device");
    info->callback([&context] {
        Session session;
        if (!open_session(session, context)) return;
        json gathered;
        const std::string status = session.hardware_status();
        if (context.json)
            gathered["hardware_status"] = hardware_status_value(status);
        else
            std::cout << "hardware status:\n  " << (status.empty() ? "(none)" : status) << "\n";
        run_reads(context, session, settings_reads(), gathered);
        run_reads(context, session, calibration_reads({0, 1}), gathered);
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
        Session session;
        if (!open_session(session, context)) return;
        json gathered;
        run_reads(context, session, {settings_read(record)}, gathered);
        if (context.status == 0) print_gathered(context, gathered);
    });

    auto* set =
        app.add_subcommand("set", "change fields of a settings record, e.g. set smart imu_enable=1 tof_enable=0");
    set->add_option("record", record, "network | smart | osd")->required()->check(CLI::IsMember(records));
    set->add_option("fields", pairs, "field=value pairs")->required();
    set->callback([&context] {
        Session session;
        if (!open_session(session, context)) return;
        if (record == "network")
            update_record<net_kiv_cfg_network>(context, session, record, pairs);
        else if (record == "smart")
            update_record<net_kiv_cfg_smart>(context, session, record, pairs);
        else
            update_record<net_kiv_cfg_osd>(context, session, record, pairs);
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
    calib->callback([&context] {
        Session session;
        if (!open_session(session, context)) return;
        std::vector<DeviceRead> reads;
        if (record == "all")
            reads = calibration_reads(cameras);
        else if (record == "lens")
            for (int camera : cameras) reads.push_back(calibration_read("lens", camera));
        else
            reads.push_back(calibration_read(record, 0));
        json gathered;
        run_reads(context, session, reads, gathered);
        if (context.status == 0) print_gathered(context, gathered);
    });
}

void register_cfg(CLI::App& app, Context& context)
{
    static std::string path;
    static std::string body_argument;
    static int capacity = 1 << 20;
    auto* cfg = app.add_subcommand("cfg", "read or write any configuration path as raw JSON");
    cfg->require_subcommand(1);

    auto* get = cfg->add_subcommand("get", "print the reply body of a GET of PATH");
    get->add_option("path", path, "device path, e.g. /Config/smart")->required()->check(device_path());
    get->add_option("--size", capacity, "largest body to take, in bytes")
        ->capture_default_str()
        ->check(CLI::Range(1, 1 << 26));
    get->callback([&context] {
        Session session;
        if (!open_session(session, context)) return;
        // The library may fill one byte beyond --size, so that a longer body
        // shows instead of being cut silently; the last byte keeps the text
        // terminated.
        std::vector<char> buffer(static_cast<size_t>(capacity) + 2, '\0');
        if (net_kiv_get_cfg(session.handle(), path.c_str(), buffer.data(), capacity + 1) != 1)
            return fail(context, "cfg get " + path, "the transfer failed or the reply had no body");
        if (std::strlen(buffer.data()) > static_cast<size_t>(capacity))
            return fail(context, "cfg get " + path,
                        "the reply is longer than " + std::to_string(capacity) + " bytes (--size)");
        if (int code = refusal_code(buffer.data()))
            return fail(context, "cfg get " + path, "the device answered errCode " + std::to_string(code));
        std::cout << buffer.data() << "\n";
    });

    auto* set = cfg->add_subcommand("set", "PUT a JSON body (text or @file) to PATH");
    set->add_option("path", path, "device path")->required()->check(device_path());
    set->add_option("body", body_argument, "JSON text, or @file")->required();
    set->callback([&context] {
        std::string body, error;
        if (!argument_text(body_argument, body, error)) return fail(context, "cfg set", error);
        if (json::parse(body, nullptr, false).is_discarded()) return fail(context, "cfg set", "the body is not JSON");
        Session session;
        if (!open_session(session, context)) return;
        int result = net_kiv_set_cfg(session.handle(), path.c_str(), body.c_str(), static_cast<int>(body.size()));
        if (result != 1) return fail(context, "cfg set " + path, describe_cfg_write(result));
        if (context.json)
            std::cout << json{{"path", path}, {"result", "ok"}}.dump() << "\n";
        else
            std::cout << "ok\n";
    });
}

}  // namespace kiv::cli
