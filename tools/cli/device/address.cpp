#include "device/address.h"

#include <kiv/kiv.hpp>

namespace kiv::cli {

bool resolve_ipv4(const std::string& name, std::string& dotted, std::string& error)
{
    kiv::Result<std::string> resolved = kiv::detail::resolve_ipv4(name, "--ip");
    if (resolved) {
        dotted = *resolved;
        return true;
    }
    // Text that is no host name at all is the user's slip; a name that does
    // not resolve says so in the layer's words.
    const kiv::Error& failure = resolved.error();
    error = failure.kind == kiv::Errc::NotComposed ? failure.detail : failure.summary() + " (" + failure.detail + ")";
    return false;
}

}  // namespace kiv::cli
