#include "read_error.h"

namespace kiv::recording {

std::string damaged(const std::string& name, const std::string& what, uint64_t at)
{
    return name + ": damaged recording: " + what + " at byte " + std::to_string(at);
}

std::string unreadable(const std::string& name, const std::string& what, uint64_t at)
{
    return name + ": unreadable recording: " + what + " at byte " + std::to_string(at);
}

std::string not_a_recording(const std::string& name) { return name + " is not a recording (.mcap or .kivrec)"; }

std::string holds_no_frame(const std::string& name) { return name + " holds no frame"; }

}  // namespace kiv::recording
