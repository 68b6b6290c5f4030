// Turns the library's result patterns into words for a person.
#pragma once

#include <string>

namespace kiv::cli {

enum class Exchange { Read, Write };

// "ok", or why a device exchange failed.
std::string describe_exchange(int result, Exchange kind);
// "ok", or why a generic configuration write failed (1, errCode or 0).
std::string describe_cfg_write(int result);
// The errCode of a reply body that is the device's refusal, {"errCode":N}
// with N other than 200; 0 for any other body. A GET the device refuses still
// brings its body, so this is how a read of a generic path tells a refusal
// from a stored value.
int refusal_code(const std::string& body);
// Exit status for a device exchange result: 0 on success, 1 otherwise.
inline int exit_status(int result) { return result == 1 ? 0 : 1; }

}  // namespace kiv::cli
