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

}  // namespace kiv::recording
