/*
 * Wraps the C library's start-up, login, streams and shut-down. The library gets `this` as user
 * data, and the static callbacks cast it back to reach the handlers. close() undoes as much as
 * open() achieved, so it serves the destructor, a reopening and a failed login alike.
 */
#include "device/session.h"

#include <cstring>

namespace kiv::cli {

Session::~Session() { close(); }

bool Session::open(const Target& target)
{
    close();
    // The copy below takes one byte more for the NUL, 32 at most.
    if (target.ip.size() > 31) return false;
    if (net_kiv_sdk_init() != 1) return false;
    // Noted before login, so close() shuts the library down even when login fails.
    library_started_ = true;

    net_kiv_login_info info{};
    std::memcpy(info.ip, target.ip.c_str(), target.ip.size() + 1);
    info.port = target.port;
    info.user_data = this;
    info.status_cb = &Session::status_callback;
    info.message_cb = &Session::message_callback;
    // Both are set before the call because message_callback can run inside it. The thread id goes
    // first: a callback that sees logging_in_ true then sees the id too.
    login_thread_ = std::this_thread::get_id();
    logging_in_ = true;
    handle_ = net_kiv_login(info);
    logging_in_ = false;
    return handle_ != nullptr;
}

void Session::close()
{
    // Logout needs the library still running; resetting both members makes a second close()
    // harmless.
    if (handle_) net_kiv_logout(handle_);
    handle_ = nullptr;
    if (library_started_) net_kiv_sdk_exit();
    library_started_ = false;
}

net_kiv_stream* Session::open_stream(int32_t channel)
{
    return handle_ ? net_kiv_stream_connect(handle_, channel, &Session::frame_callback) : nullptr;
}

void KIV_CALL Session::frame_callback(int32_t channel, const net_kiv_frame_info* info, const unsigned char* payload,
                                      void* user_data)
{
    auto* self = static_cast<Session*>(user_data);
    if (self->frame_handler_) self->frame_handler_(channel, *info, payload);
}

std::string Session::hardware_status() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return hardware_status_;
}

void KIV_CALL Session::status_callback(int32_t state, void* user_data)
{
    auto* self = static_cast<Session*>(user_data);
    self->last_state_ = state;
    if (self->state_handler_) self->state_handler_(state);
}

void KIV_CALL Session::message_callback(const char* text, uint32_t length, void* user_data)
{
    auto* self = static_cast<Session*>(user_data);
    std::string message(text, length);
    if (self->logging_in_ && std::this_thread::get_id() == self->login_thread_) {
        // The one message on the caller's thread during login is the hardware-status text.
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->hardware_status_ = message;
    }
    // The lock is released by now, so a handler may call hardware_status() without deadlock.
    if (self->message_handler_) self->message_handler_(message);
}

}  // namespace kiv::cli
