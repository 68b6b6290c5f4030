// Login and logout of one device (the exports are declared in kiv_sdk.h).
#pragma once

#include <cstdint>
#include <string>

#include "kiv_sdk.h"
#include "platform/thread_start.h"

namespace kiv::connection {

// Takes the body of the hardware-status reply into `body`, which is emptied
// first. 1 when the body is not empty; 0 when it is empty or the reply has no
// blank line; -1 without a receiving text. The body is not looked into.
int32_t hardware_status_from_reply(const std::string& reply, std::string* body);

// net_kiv_login with the thread start made replaceable, so that a failing
// start can be exercised; the export passes platform::start_thread.
net_kiv_handle* login_with_thread_starter(const net_kiv_login_info& info, platform::ThreadStarter start);

}  // namespace kiv::connection
