// The texts a reader gives for a recording it cannot read, the same in every
// program that reads recordings.
#pragma once

#include <cstdint>
#include <string>

namespace kiv::recording {

// "NAME: damaged recording: WHAT at byte AT"
std::string damaged(const std::string& name, const std::string& what, uint64_t at);
// A well-formed recording that this reader does not read (a compressed chunk).
std::string unreadable(const std::string& name, const std::string& what, uint64_t at);
std::string not_a_recording(const std::string& name);
std::string holds_no_frame(const std::string& name);
// A recording whose writer never finished it (killed, or the machine went
// down): "NAME: truncated recording: it ends at byte SIZE; read up to byte
// AT, the end of its last whole record". What the reader says beside the
// frames it read.
std::string truncated(const std::string& name, uint64_t size, uint64_t read_to);
// The same file cut before its first whole frame: "NAME holds no frame
// (truncated: it ends at byte SIZE)".
std::string truncated_before_a_frame(const std::string& name, uint64_t size);

}  // namespace kiv::recording
