// The first bytes of a payload as text, for the page to show where no
// picture can be made of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kiv::cli::view {

// The first `count` bytes as lower-case hex pairs separated by blanks.
std::string hex_preview(const std::uint8_t* payload, std::size_t length, std::size_t count = 64);

}  // namespace kiv::cli::view
