/*
 * Words the integer results of exchanges and configuration writes, and picks a refusal code out of
 * a reply body.
 */
#include "device/result_text.h"

#include <cctype>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace kiv::cli {

std::string describe_exchange(int result, Exchange kind)
{
    switch (result) {
    case 1: return "ok";
    case 0: return "no exchange took place (the device could not be reached or did not answer in full)";
    case -1: return "the device's reply was unreadable (no valid status line)";
    case 200:
        // For a write, 200 falls through to the general status text.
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

int refusal_code(const std::string& body)
{
    // With exceptions off, bad JSON gives a discarded value, which is no object and so returns 0.
    const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
    // An errCode beside other members does not count as a refusal.
    if (!reply.is_object() || reply.size() != 1) return 0;
    const auto member = reply.begin();
    std::string name = member.key();
    // Case is ignored, so {"ERRCODE":401} gives 401.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != "errcode" || !member->is_number_integer()) return 0;
    const long long code = member->get<long long>();
    // A code outside the int32 range gives 0 instead of being narrowed to a different number.
    return code == 200 || code < INT32_MIN || code > INT32_MAX ? 0 : static_cast<int>(code);
}

}  // namespace kiv::cli
