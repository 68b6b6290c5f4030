// cmd: system, key-frame, algorithm and relocation commands.
#include <iostream>
#include <map>
#include <memory>

#include "commands/commands.h"
#include "device/records.h"

namespace kiv::cli {

namespace {

// Last step of the command callbacks in this file: a failed result goes to fail, which sets the
// failing status, and a successful one prints a line and leaves context.status as it was. For
// "reboot" the success line is "reboot: ok", or with --json an object holding command and result.
void report(Context& context, const std::string& what, const kiv::Result<void>& result)
{
    if (!result) return fail(context, what, result.error());
    if (context.json)
        std::cout << json{{"command", what}, {"result", "ok"}}.dump() << "\n";
    else
        std::cout << what << ": ok\n";
}

// A command that needs nothing but the login.
void simple_command(CLI::App& cmd, Context& context, const std::string& name, const std::string& help,
                    kiv::Result<void> (kiv::Device::*call)() const)
{
    // The callback runs during parsing, after this function has returned, so it copies name and
    // call. The context is captured by reference and must outlive the parse.
    cmd.add_subcommand(name, help)->callback([&context, name, call] {
        std::optional<Login> login = open_device(context);
        if (!login) return;
        report(context, name, (login->device.*call)());
    });
}

// Reboot and shutdown cut the host off from the device (shutdown until
// someone switches it on again). Nothing is sent unless confirmed.
bool reboot_confirmed(Context& context, const std::string& name, bool yes)
{
    // With name "reboot" the three texts become "cmd reboot", "reboot the device" and "reboot the
    // device at IP:PORT". The address comes from context.target because no login exists yet at
    // this point.
    return confirmed(context,
                     {"cmd " + name, name + " the device",
                      name + " the device at " + context.target.ip + ":" + std::to_string(context.target.port)},
                     yes);
}

void confirmed_command(CLI::App& cmd, Context& context, const std::string& name, const std::string& help,
                       kiv::Result<void> (kiv::Device::*call)() const)
{
    // CLI11 writes the flag while parsing, long after this function has returned. The callback's
    // copy of the shared pointer keeps the bool alive until then, and each call makes its own, so
    // the --yes of reboot and that of shutdown stay separate.
    auto yes = std::make_shared<bool>(false);
    auto* sub = cmd.add_subcommand(name, help + " (asks first on a terminal; --yes otherwise)");
    sub->add_flag("--yes,-y", *yes, "do it without asking");
    sub->callback([&context, name, call, yes] {
        // The question comes before the login, so a declined command never opens the device.
        if (!reboot_confirmed(context, name, *yes)) return;
        std::optional<Login> login = open_device(context);
        if (!login) return;
        report(context, name, (login->device.*call)());
    });
}

}  // namespace

void register_commands(CLI::App& app, Context& context)
{
    auto* cmd = app.add_subcommand("cmd", "send a command to the device");
    // A bare "cmd" is a usage error: exactly one of the subcommands below has to follow.
    cmd->require_subcommand(1);
    confirmed_command(*cmd, context, "reboot", "reboot the device", &kiv::Device::system_reboot);
    confirmed_command(*cmd, context, "shutdown", "shut the device down", &kiv::Device::system_shutdown);
    simple_command(*cmd, context, "add-key-frame", "add a key frame", &kiv::Device::add_key_frame);
    simple_command(*cmd, context, "save-key-frame", "save the key frames", &kiv::Device::save_key_frame);

    // CLI11 keeps references to the option variables and fills them during the parse, so they are
    // static; the callbacks can then use them without capturing them.
    static int algorithm = 0;
    static std::string action;
    // The keys must match the words of the IsMember check below. A word that passes the check but
    // is absent here would make actions.at throw std::out_of_range.
    static const std::map<std::string, kiv::Action> actions{{"disable", kiv::Action::Disable},
                                                            {"enable", kiv::Action::Enable},
                                                            {"reboot", kiv::Action::Reboot},
                                                            {"reset", kiv::Action::Reset}};
    auto* control = cmd->add_subcommand("algorithm", "enable, disable, reboot or reset an algorithm");
    control->add_option("id", algorithm, "algorithm number")->required();
    control->add_option("action", action, "enable | disable | reboot | reset")
        ->required()
        ->check(CLI::IsMember({"enable", "disable", "reboot", "reset"}));
    control->callback([&context] {
        std::optional<Login> login = open_device(context);
        if (!login) return;
        // The device call is an argument, so it has finished before report prints anything. The
        // label carries both values, for example "algorithm 3 enable".
        report(context, "algorithm " + std::to_string(algorithm) + " " + action,
               login->device.algorithm_control(algorithm, actions.at(action)));
    });

    static std::vector<std::string> numbers;
    auto* relocate = cmd->add_subcommand("relocate", "relocate with a 3x4 matrix: twelve numbers row by row, or @file");
    relocate->add_option("matrix", numbers, "twelve numbers, or @file")->required();
    relocate->callback([&context] {
        std::string text, error;
        // Each word passes through argument_text on its own, so numbers and @file words can be
        // mixed. The space added after each keeps neighbours apart: without it "1" and "0" would
        // read as 10.
        for (const std::string& word : numbers) {
            std::string part;
            if (!argument_text(word, part, error)) return fail(context, "cmd relocate", error);
            text += part + " ";
        }
        kiv::Extrinsic matrix{};
        // The matrix is parsed before the login, so a malformed one fails without the device being
        // opened.
        if (!parse_matrix(text, matrix, error)) return fail(context, "cmd relocate", error);
        std::optional<Login> login = open_device(context);
        if (!login) return;
        report(context, "relocate", login->device.relocate(matrix));
    });
}

}  // namespace kiv::cli
