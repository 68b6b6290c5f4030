// Login and logout of one device (the exports are declared in kiv_sdk.h).
#pragma once

#include <cstdint>
#include <string>

#include "kiv_sdk.h"
#include "platform/thread_start.h"
#include "transport/status.h"

namespace kiv::connection {

// Takes the body of the hardware-status reply into `body`, which is emptied
// first. Ok when the body is not empty; NoBody when it is empty or the reply
// has no blank line; MissingOutput without a receiving text. The body is not
// looked into.
transport::Status hardware_status_from_reply(const std::string& reply, std::string* body);

// net_kiv_login with the thread start made replaceable, so that a failing
// start can be exercised; the export passes platform::start_thread.
net_kiv_handle* login_with_thread_starter(const net_kiv_login_info& info, platform::ThreadStarter start);

}  // namespace kiv::connection
