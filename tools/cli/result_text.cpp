/*
 * Turns the integer results of device calls into sentences for the user, keeping the library's own
 * low codes apart from statuses sent by the device.
 */
#include "result_text.h"

namespace kiv::cli {

std::string describe_exchange(int result, Exchange kind)
{
    switch (result) {
    case 1: return "ok";
    case 0: return "no exchange took place (the device could not be reached or did not answer in full)";
    case -1: return "the device's reply was unreadable (no valid status line)";
    case 200:
        // For other kinds of exchange, 200 falls through to the general status text.
        if (kind == Exchange::Read) return "the device answered 200 but its reply could not be decoded";
        break;
    default: break;
    }
    return "the device answered status " + std::to_string(result);
}

std::string describe_cfg_write(int result)
{
    if (result == 1) return "ok";
    if (result == 0) return "the transfer failed, or the reply was not JSON with an errCode";
    return "the device answered errCode " + std::to_string(result);
}

}  // namespace kiv::cli
