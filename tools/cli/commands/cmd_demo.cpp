// demo: the whole host flow against a simulated device started for the
// purpose: login and hardware status, settings and calibration, a settings
// write read back, commands, a few seconds of three streams, logout.
#include <iostream>
#include <mutex>
#include <thread>

#include "device/clock_text.h"
#include "commands/commands.h"
#include "device/channel_names.h"
#include "device/reads.h"
#include "device/records.h"
#include "device/sim_runner.h"
#include "streaming/stream_monitor.h"

namespace kiv::cli {

namespace {

// Longest wait for the first frames of the three channels. It is separate from --seconds, which
// sets how long to receive after that.
constexpr double kFirstFrameWaitSeconds = 10;

// %g drops trailing zeros, so 3 reads "3" and 0.5 reads "0.5", where std::to_string would give
// "3.000000".
std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// Runs the steps in a fixed order against one simulator and one login. A failed read, write,
// command or stream is passed to fail() and the walk goes on; a simulator that does not start, a
// failed login, or Ctrl-C seen between steps ends it. The login handlers capture this object, so
// it must outlive login_.
class Demo {
public:
    Demo(Context& context, double stream_seconds) : context_(context), stream_seconds_(stream_seconds) {}

    void run()
    {
        std::string path, error;
        if (!start_simulator(sim_, {}, path, error)) return fail(context_, "demo", error);
        // The layout stays the one --layout gave.
        context_.target.ip = "127.0.0.1";
        // The port is asked of the launcher after the start, and must be in the target before
        // open_device() uses it.
        context_.target.port = sim_.command_port();
        say("started " + path + " on 127.0.0.1:" + std::to_string(sim_.command_port()));

        LoginHandlers handlers;
        handlers.on_state = [this](kiv::State state) {
            say("connection state " + std::to_string(static_cast<int32_t>(state)));
        };
        // Messages that arrive during open_device() are dropped here; later ones are printed as
        // notifications. State changes are printed in both phases.
        handlers.on_message = [this](std::string_view text, bool) {
            if (!in_login_) say("notification " + std::string(text));
        };
        in_login_ = true;
        login_ = open_device(context_, std::move(handlers));
        in_login_ = false;
        if (!login_) return;
        if (!section("hardware status")) return stop_early();
        const std::string& text = login_->hardware_status;
        // With exceptions switched off, a text that is not JSON gives a discarded value, and the
        // raw text is printed instead of the indented form.
        const json status = json::parse(text, nullptr, false);
        std::cout << (status.is_discarded() ? text : status.dump(2)) << "\n";

        if (!section("settings")) return stop_early();
        show(settings_reads());
        if (!section("calibration")) return stop_early();
        show(calibration_reads({0, 1}));

        if (!section("settings write, read back")) return stop_early();
        write_osd_and_read_back();

        if (!section("commands")) return stop_early();
        const kiv::Device& device = login_->device;
        command("add key frame", device.add_key_frame());
        command("save key frame", device.save_key_frame());
        command("algorithm 0 enable", device.algorithm_control(0, kiv::Action::Enable));
        // Three rows of four: the left 3x3 part is the unit rotation, and the last column, the
        // translation, is zero.
        const kiv::Extrinsic identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
        command("relocation to the identity", device.relocate(identity));

        const kiv::Layout& layout = context_.target.layout;
        if (!section("streams " + channel_label(layout, 0) + ", " + channel_label(layout, 1) + ", " +
                     channel_label(layout, 2) + " for " + seconds_text(stream_seconds_) + " s"))
            return stop_early();
        stream_three_channels();

        if (!section("logout")) return stop_early();
        // Log out first, while the simulator still runs to answer; stop it afterwards.
        login_.reset();
        sim_.stop();
        say(context_.status == 0 ? "demo finished: every step succeeded" : "demo finished with failures");
    }

private:
    void say(const std::string& text)
    {
        // The login handlers and the demo's own steps both print through here; the lock keeps a
        // line whole.
        std::lock_guard<std::mutex> lock(output_);
        std::cout << local_time_text() << "  " << text << std::endl;
    }

    // False once Ctrl-C asked to stop: the demo then ends before the step.
    bool section(const std::string& title)
    {
        // Looked at between steps and before the title is printed, so a step that will not run
        // leaves no heading.
        if (interrupted) return false;
        std::lock_guard<std::mutex> lock(output_);
        std::cout << "\n== " << title << std::endl;
        return true;
    }

    // Logs out while the output lock still exists: the last state arrives then.
    void stop_early()
    {
        login_.reset();
        sim_.stop();
    }

    void show(const std::vector<DeviceRead>& reads)
    {
        for (const DeviceRead& entry : reads) {
            json value;
            // A read that fails is reported by name and the rest still run. The device is asked
            // before the lock is taken: a handler that calls say() during the read could otherwise
            // block on output_.
            if (kiv::Result<void> read = entry.read(login_->device, value); !read) {
                fail(context_, "reading " + entry.name, read.error());
                continue;
            }
            std::lock_guard<std::mutex> lock(output_);
            std::cout << entry.name << ":\n" << to_text(value);
        }
    }

    void command(const std::string& name, const kiv::Result<void>& result)
    {
        if (!result) return fail(context_, name, result.error());
        say(name + ": ok");
    }

    void write_osd_and_read_back()
    {
        const kiv::Osd wanted{1, 64, 48, 1};
        if (kiv::Result<void> written = login_->device.set_osd(wanted); !written)
            return fail(context_, "writing osd", written.error());
        const kiv::Result<kiv::Osd> read = login_->device.get_osd();
        if (!read) return fail(context_, "reading osd", read.error());
        const kiv::Osd& read_back = *read;
        const bool same = read_back.display == wanted.display && read_back.x == wanted.x && read_back.y == wanted.y &&
                          read_back.dispaly_feature_pots == wanted.dispaly_feature_pots;
        // Both records are printed before the verdict, so a mismatch can be read from the line
        // above the failure.
        say("wrote osd " + to_json(wanted).dump() + ", read back " + to_json(read_back).dump());
        if (!same) fail(context_, "osd", "the record read back differs from the one written");
    }

    void stream_three_channels()
    {
        const std::vector<int32_t> channels = {0, 1, 2};
        // Declared before the streams, so that on any way out the streams, which were given its
        // handler, are destroyed first.
        StreamMonitor monitor;
        std::vector<kiv::Stream> streams;
        monitor.start();
        for (int32_t channel : channels) {
            kiv::Result<kiv::Stream> stream = login_->device.open_stream(channel, monitor.handler());
            if (!stream)
                fail(context_, "stream " + std::to_string(channel), "could not be opened");
            else
                streams.push_back(std::move(*stream));
        }
        // Streams connect after the library's 1 s pause: the time counts from
        // the first frames.
        if (monitor.wait_first_frames(channels, kFirstFrameWaitSeconds))
            monitor.wait(channels, stream_seconds_, nullptr);
        // The streams go before the statistics are read, so that the figures are final.
        streams.clear();
        for (int32_t channel : channels) {
            StreamStats stats = monitor.stats(channel);
            const std::string label = channel_label(context_.target.layout, channel);
            say("channel " + label + ": " + stats.line());
            if (stats.frames() == 0) fail(context_, "stream " + label, "no frame arrived");
            if (stats.crc_failures() > 0) fail(context_, "stream " + label, "damaged frames");
        }
    }

    Context& context_;
    double stream_seconds_;
    kiv::sim::SimLauncher sim_;
    std::mutex output_;
    // Atomic because the message handler may read it from another thread than the one in run().
    std::atomic<bool> in_login_{false};
    // Last, so that it logs out first, while the output lock still exists.
    std::optional<Login> login_;
};

}  // namespace

void register_demo(CLI::App& app, Context& context)
{
    // Static because CLI11 writes to it while parsing, after this function has returned, and the
    // callback reads it later still.
    static double seconds = 3;
    auto* demo = app.add_subcommand("demo", "start kiv-sim and walk through the whole host flow against it");
    demo->add_option("--seconds", seconds, "how long to receive the streams, from their first frames")
        ->capture_default_str()
        ->check(CLI::Range(0.5, 60.0));
    demo->callback([&context] { Demo(context, seconds).run(); });
}

}  // namespace kiv::cli
