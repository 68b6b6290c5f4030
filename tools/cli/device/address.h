// The device address: a dotted IPv4 address or a host name resolved to one,
// since the library takes dotted IPv4 only. The resolution is the C++
// layer's, the one login itself uses.
#pragma once

#include <string>

namespace kiv::cli {

// Sets `dotted`; false with `error` saying what is wrong with `name`.
bool resolve_ipv4(const std::string& name, std::string& dotted, std::string& error);

}  // namespace kiv::cli
