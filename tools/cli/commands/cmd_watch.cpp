// watch: connection states and notification messages as they happen.
#include <iostream>
#include <mutex>
#include <thread>

#include "device/clock_text.h"
#include "commands/commands.h"
#include "device/records.h"

namespace kiv::cli {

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
            if (context.json) {
                event["time"] = local_iso8601_text();
                std::cout << event.dump() << std::endl;
            } else {
                std::cout << local_time_text() << "  " << text << std::endl;
            }
        };
        LoginHandlers handlers;
        handlers.on_state = [&print](kiv::State state) {
            const auto value = static_cast<int32_t>(state);
            print({{"state", value}}, "state " + std::to_string(value) + " (" + kiv::state_name(state) + ")");
        };
        // The hardware status of the login comes first, like any message.
        handlers.on_message = [&print](std::string_view message, bool) {
            const std::string text(message);
            json parsed = json::parse(text, nullptr, false);
            print({{"message", parsed.is_discarded() ? json(text) : parsed}}, "message " + text);
        };
        std::optional<Login> login = open_device(context, std::move(handlers));
        if (!login) return;
        context.interrupt_ends = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // A reader that went away (kiv watch | head -1) ends the watch like Ctrl-C.
        while (!interrupted && !stdout_closed() && (seconds <= 0 || std::chrono::steady_clock::now() < end))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        login.reset();  // state -2 arrives during logout, while `print` still lives
    });
}

}  // namespace kiv::cli
