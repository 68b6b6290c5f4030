/*
 * Builds the error texts by plain concatenation, with no state and no I/O, so the format readers
 * and open_recording() can share one wording.
 */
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

std::string truncated(const std::string& name, uint64_t size, uint64_t read_to)
{
    // With a size of 1000 and a read_to of 900, the last 100 bytes are the part that was not read.
    return name + ": truncated recording: it ends at byte " + std::to_string(size) + "; read up to byte " +
           std::to_string(read_to) + ", the end of its last whole record";
}

std::string truncated_before_a_frame(const std::string& name, uint64_t size)
{
    // Begins with the text of holds_no_frame(), so both kinds of empty recording read alike.
    return holds_no_frame(name) + " (truncated: it ends at byte " + std::to_string(size) + ")";
}

}  // namespace kiv::recording
