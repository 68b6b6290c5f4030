// Logging in through kiv::Device for one command, with the text the device
// sends during login (its hardware status) told apart from the
// notifications that follow it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <kiv/kiv.hpp>

namespace kiv::cli {

// The device a command talks to: its address and what its channels carry.
struct Target {
    std::string ip = "127.0.0.1";
    int port = 8000;
    kiv::Layout layout = kiv::Layout::documented();
};

// A message of the device: `during_login` for the hardware-status text the
// library hands over on the logging-in thread, false for every notification.
using MessageHandler = std::function<void(std::string_view text, bool during_login)>;

struct LoginHandlers {
    kiv::StateHandler on_state;  // on the notification thread
    MessageHandler on_message;   // see MessageHandler
};

// A login whose hardware-status text is kept for the command.
struct Login {
    kiv::Device device;
    std::string hardware_status;  // empty when none came
};

// `timeout`: how long the notification channel may take to connect (zero:
// a login the device answered is enough, as for every kiv command).
kiv::Result<Login> log_in(const Target& target, LoginHandlers handlers,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

}  // namespace kiv::cli
