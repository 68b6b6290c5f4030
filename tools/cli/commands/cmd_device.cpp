// cmd: system, key-frame, algorithm and relocation commands.
#include <iostream>
#include <map>

#include "commands/commands.h"
#include "device/records.h"
#include "device/result_text.h"

namespace kiv::cli {

namespace {

void report(Context& context, const std::string& what, int result)
{
    if (result != 1) return fail(context, what, describe_exchange(result, Exchange::Write));
    if (context.json)
        std::cout << json{{"command", what}, {"result", "ok"}}.dump() << "\n";
    else
        std::cout << what << ": ok\n";
}

// A command that needs nothing but the handle.
void simple_command(CLI::App& cmd, Context& context, const std::string& name, const std::string& help,
                    int(KIV_CALL* call)(net_kiv_handle*))
{
    cmd.add_subcommand(name, help)->callback([&context, name, call] {
        Session session;
        if (!open_session(session, context)) return;
        report(context, name, call(session.handle()));
    });
}

}  // namespace

void register_commands(CLI::App& app, Context& context)
{
    auto* cmd = app.add_subcommand("cmd", "send a command to the device");
    cmd->require_subcommand(1);
    simple_command(*cmd, context, "reboot", "reboot the device", net_kiv_system_reboot);
    simple_command(*cmd, context, "shutdown", "shut the device down", net_kiv_system_shutdown);
    simple_command(*cmd, context, "add-key-frame", "add a key frame", net_kiv_add_key_frame);
    simple_command(*cmd, context, "save-key-frame", "save the key frames", net_kiv_save_key_frame);

    static int algorithm = 0;
    static std::string action;
    static const std::map<std::string, int> actions{{"disable", 0}, {"enable", 1}, {"reboot", 2}, {"reset", 3}};
    auto* control = cmd->add_subcommand("algorithm", "enable, disable, reboot or reset an algorithm");
    control->add_option("id", algorithm, "algorithm number")->required();
    control->add_option("action", action, "enable | disable | reboot | reset")
        ->required()
        ->check(CLI::IsMember({"enable", "disable", "reboot", "reset"}));
    control->callback([&context] {
        Session session;
        if (!open_session(session, context)) return;
        report(context, "algorithm " + std::to_string(algorithm) + " " + action,
               net_kiv_algorithm_control(session.handle(), algorithm, actions.at(action)));
    });

    static std::vector<std::string> numbers;
    auto* relocate = cmd->add_subcommand("relocate", "relocate with a 3x4 matrix: twelve numbers row by row, or @file");
    relocate->add_option("matrix", numbers, "twelve numbers, or @file")->required();
    relocate->callback([&context] {
        std::string text, error;
        for (const std::string& word : numbers) {
            std::string part;
            if (!argument_text(word, part, error)) return fail(context, "cmd relocate", error);
            text += part + " ";
        }
        net_kiv_cfg_extrinsic matrix{};
        if (!parse_matrix(text, matrix, error)) return fail(context, "cmd relocate", error);
        Session session;
        if (!open_session(session, context)) return;
        report(context, "relocate", net_kiv_relocation(session.handle(), &matrix));
    });
}

}  // namespace kiv::cli
