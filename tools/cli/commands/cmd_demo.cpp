// demo: the whole host flow against a simulated device started for the
// purpose: login and hardware status, settings and calibration, a settings
// write read back, commands, a few seconds of three streams, logout.
#include <iostream>
#include <mutex>
#include <thread>

#include "device/clock_text.h"
#include "commands/commands.h"
#include "device/reads.h"
#include "device/records.h"
#include "device/result_text.h"
#include "device/sim_runner.h"
#include "streaming/stream_monitor.h"

namespace kiv::cli {

namespace {

constexpr double kFirstFrameWaitSeconds = 10;

std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

class Demo {
public:
    Demo(Context& context, double stream_seconds) : context_(context), stream_seconds_(stream_seconds) {}

    void run()
    {
        std::string path, error;
        if (!start_simulator(sim_, {}, path, error)) return fail(context_, "demo", error);
        context_.target = {"127.0.0.1", sim_.command_port()};
        say("started " + path + " on 127.0.0.1:" + std::to_string(sim_.command_port()));

        session_.on_state([this](int32_t state) { say("connection state " + std::to_string(state)); });
        session_.on_message([this](const std::string& text) {
            if (!in_login_) say("notification " + text);
        });
        StreamMonitor monitor(session_);
        in_login_ = true;
        if (!open_session(session_, context_)) return;
        in_login_ = false;
        if (!section("hardware status")) return stop_early();
        const json status = json::parse(session_.hardware_status(), nullptr, false);
        std::cout << (status.is_discarded() ? session_.hardware_status() : status.dump(2)) << "\n";

        if (!section("settings")) return stop_early();
        show(settings_reads());
        if (!section("calibration")) return stop_early();
        show(calibration_reads({0, 1}));

        if (!section("settings write, read back")) return stop_early();
        write_osd_and_read_back();

        if (!section("commands")) return stop_early();
        command("add key frame", net_kiv_add_key_frame(session_.handle()));
        command("save key frame", net_kiv_save_key_frame(session_.handle()));
        command("algorithm 0 enable", net_kiv_algorithm_control(session_.handle(), 0, 1));
        net_kiv_cfg_extrinsic identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
        command("relocation to the identity", net_kiv_relocation(session_.handle(), &identity));

        if (!section("streams: pose (0), IMU (1), grey image (2) for " + seconds_text(stream_seconds_) + " s"))
            return stop_early();
        stream_three_channels(monitor);

        if (!section("logout")) return stop_early();
        session_.close();
        sim_.stop();
        say(context_.status == 0 ? "demo finished: every step succeeded" : "demo finished with failures");
    }

private:
    void say(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(output_);
        std::cout << local_time_text() << "  " << text << std::endl;
    }

    // False once Ctrl-C asked to stop: the demo then ends before the step.
    bool section(const std::string& title)
    {
        if (interrupted) return false;
        std::lock_guard<std::mutex> lock(output_);
        std::cout << "\n== " << title << std::endl;
        return true;
    }

    // Logs out while the output lock still exists: the last state arrives then.
    void stop_early()
    {
        session_.close();
        sim_.stop();
    }

    void show(const std::vector<DeviceRead>& reads)
    {
        for (const DeviceRead& entry : reads) {
            json value;
            int result = entry.read(session_.handle(), value);
            if (result != 1) {
                fail(context_, "reading " + entry.name, describe_exchange(result, Exchange::Read));
                continue;
            }
            std::lock_guard<std::mutex> lock(output_);
            std::cout << entry.name << ":\n" << to_text(value);
        }
    }

    void command(const std::string& name, int result)
    {
        if (result != 1) return fail(context_, name, describe_exchange(result, Exchange::Write));
        say(name + ": ok");
    }

    void write_osd_and_read_back()
    {
        net_kiv_cfg_osd wanted{1, 64, 48, 1};
        int result = net_kiv_set_cfg_osd(session_.handle(), &wanted);
        if (result != 1) return fail(context_, "writing osd", describe_exchange(result, Exchange::Write));
        net_kiv_cfg_osd read_back{};
        result = net_kiv_get_cfg_osd(session_.handle(), &read_back);
        if (result != 1) return fail(context_, "reading osd", describe_exchange(result, Exchange::Read));
        const bool same = read_back.display == wanted.display && read_back.x == wanted.x && read_back.y == wanted.y &&
                          read_back.dispaly_feature_pots == wanted.dispaly_feature_pots;
        say("wrote osd " + to_json(wanted).dump() + ", read back " + to_json(read_back).dump());
        if (!same) fail(context_, "osd", "the record read back differs from the one written");
    }

    void stream_three_channels(StreamMonitor& monitor)
    {
        const std::vector<int32_t> channels = {0, 1, 2};
        std::vector<net_kiv_stream*> streams;
        monitor.start();
        for (int32_t channel : channels) {
            net_kiv_stream* stream = session_.open_stream(channel);
            if (!stream)
                fail(context_, "stream " + std::to_string(channel), "could not be opened");
            else
                streams.push_back(stream);
        }
        // Streams connect after the library's 1 s pause: the time counts from
        // the first frames.
        if (monitor.wait_first_frames(channels, kFirstFrameWaitSeconds))
            monitor.wait(channels, stream_seconds_, nullptr);
        for (net_kiv_stream* stream : streams) net_kiv_stream_disconnect(stream);
        for (int32_t channel : channels) {
            StreamStats stats = monitor.stats(channel);
            say("channel " + std::to_string(channel) + ": " + stats.line());
            if (stats.frames() == 0) fail(context_, "stream " + std::to_string(channel), "no frame arrived");
            if (stats.crc_failures() > 0) fail(context_, "stream " + std::to_string(channel), "damaged frames");
        }
    }

    Context& context_;
    double stream_seconds_;
    kiv::sim::SimLauncher sim_;
    Session session_;
    std::mutex output_;
    std::atomic<bool> in_login_{false};
};

}  // namespace

void register_demo(CLI::App& app, Context& context)
{
    static double seconds = 3;
    auto* demo = app.add_subcommand("demo", "start kiv-sim and walk through the whole host flow against it");
    demo->add_option("--seconds", seconds, "how long to receive the streams, from their first frames")
        ->capture_default_str()
        ->check(CLI::Range(0.5, 60.0));
    demo->callback([&context] { Demo(context, seconds).run(); });
}

}  // namespace kiv::cli
