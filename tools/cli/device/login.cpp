/*
 * Logs in through kiv::Device with the caller's message handler wrapped, so that the
 * hardware-status text can be picked out. The wrapper and log_in share a LoginText: take() stores
 * a text that arrives during login on the calling thread, and finish() ends that phase and returns
 * what was stored.
 */
#include "device/login.h"

#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace kiv::cli {

namespace {

// Shared with the message handler, which the Device may keep beyond log_in.
struct LoginText {
    std::mutex mutex;
    std::thread::id thread;
    bool logging_in = true;
    std::string text;

    // True for the one message on the logging-in thread while login runs.
    bool take(std::string_view message)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A message from another thread during login, or on this thread after it, is a
        // notification.
        if (!logging_in || std::this_thread::get_id() != thread) return false;
        text.assign(message.data(), message.size());
        return true;
    }

    std::string finish()
    {
        std::lock_guard<std::mutex> lock(mutex);
        logging_in = false;
        return text;
    }
};

}  // namespace

kiv::Result<Login> log_in(const Target& target, LoginHandlers handlers, std::chrono::milliseconds timeout)
{
    auto login_text = std::make_shared<LoginText>();
    login_text->thread = std::this_thread::get_id();
    kiv::LoginOptions options;
    options.ip = target.ip;
    options.port = target.port;
    options.timeout = timeout;
    options.layout = target.layout;
    options.on_state = std::move(handlers.on_state);
    options.on_message = [login_text, on_message = std::move(handlers.on_message)](std::string_view text) {
        // take() has released its mutex by the time the handler runs.
        const bool during_login = login_text->take(text);
        if (on_message) on_message(text, during_login);
    };
    kiv::Result<kiv::Device> device = kiv::Device::login(options);
    // Ends the login phase before the result is checked, so it ends for a failed login too.
    std::string hardware_status = login_text->finish();
    if (!device) return device.error();
    return Login{std::move(*device), std::move(hardware_status)};
}

}  // namespace kiv::cli
