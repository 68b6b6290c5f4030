// watch: connection states and notification messages as they happen.
#include <iostream>
#include <mutex>
#include <thread>

#include "device/clock_text.h"
#include "commands/commands.h"
#include "device/records.h"

namespace kiv::cli {

namespace {

const char* state_name(int32_t state)
{
    switch (state) {
    case NET_KIV_STATE_CONNECTED: return "connected";
    case NET_KIV_STATE_DISCONNECTED: return "disconnected";
    case NET_KIV_STATE_ERROR: return "error";
    case NET_KIV_STATE_STOPPED: return "stopped";
    default: return "unknown";
    }
}

}  // namespace

void register_watch(CLI::App& app, Context& context)
{
    static double seconds = 0;
    auto* watch = app.add_subcommand("watch", "print connection states and notification messages until Ctrl-C");
    watch->add_option("--seconds", seconds, "stop after this long (0: until Ctrl-C)")
        ->capture_default_str()
        ->check(zero_or_more());
    watch->callback([&context] {
        std::mutex output;
        auto print = [&context, &output](json event, const std::string& text) {
            std::lock_guard<std::mutex> lock(output);
            const std::string time = local_time_text();
            if (context.json) {
                event["time"] = time;
                std::cout << event.dump() << std::endl;
            } else {
                std::cout << time << "  " << text << std::endl;
            }
        };
        Session session;
        session.on_state([&print](int32_t state) {
            print({{"state", state}}, "state " + std::to_string(state) + " (" + state_name(state) + ")");
        });
        session.on_message([&print](const std::string& text) {
            json parsed = json::parse(text, nullptr, false);
            print({{"message", parsed.is_discarded() ? json(text) : parsed}}, "message " + text);
        });
        if (!open_session(session, context)) return;
        context.interrupt_ends = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // A reader that went away (kiv watch | head -1) ends the watch like Ctrl-C.
        while (!interrupted && !stdout_closed() && (seconds <= 0 || std::chrono::steady_clock::now() < end))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        session.close();  // state -2 arrives during logout, while `print` still lives
    });
}

}  // namespace kiv::cli
