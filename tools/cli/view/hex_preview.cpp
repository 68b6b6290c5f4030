/*
 * Turns the start of a byte buffer into readable hex, stopping at whichever of `length` and
 * `count` is smaller.
 */
#include "hex_preview.h"

namespace kiv::cli::view {

std::string hex_preview(const std::uint8_t* payload, std::size_t length, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    const std::size_t shown = length < count ? length : count;
    // Three characters a byte is one more than needed: 0a ff takes 5 of 6.
    text.reserve(shown * 3);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) text += ' ';
        text += digits[payload[i] >> 4];
        text += digits[payload[i] & 15];
    }
    return text;
}

}  // namespace kiv::cli::view
