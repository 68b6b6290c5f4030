/*
 * Finds the first QTWX in the held bytes, reads the four characters after it as a decimal, and
 * returns the body with the number of bytes to drop, or a code of 0, -1 or -2 when no frame can be
 * taken.
 */
#include "frame_model.h"

namespace kiv::fuzz {

namespace {

bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The field as atoi reads it: blanks, a sign, digits; a NUL ends the text.
int32_t length_field(const std::string& field)
{
    size_t at = 0;
    while (at < field.size() && blank(field[at])) ++at;
    bool minus = false;
    if (at < field.size() && (field[at] == '+' || field[at] == '-')) minus = field[at++] == '-';
    // Cannot overflow, as the field has at most four characters.
    int32_t value = 0;
    while (at < field.size() && field[at] >= '0' && field[at] <= '9') value = value * 10 + (field[at++] - '0');
    return minus ? -value : value;
}

}  // namespace

ModelFrame model_extract(const std::string& held)
{
    const size_t magic = held.find("QTWX");
    if (magic == std::string::npos || held.size() - magic < 8) return {0, -1, {}};
    std::string field = held.substr(magic + 4, 4);
    field = field.substr(0, field.find('\0'));
    const int32_t length = length_field(field);
    if (length < 1 || length > 1024) return {-1, length, {}};
    if (held.size() - magic - 8 < static_cast<size_t>(length)) return {-2, length, {}};
    // Bytes ahead of the magic are dropped too: "xxQTWX0005hello" gives 2 + 8 + 5 = 15.
    return {static_cast<int32_t>(magic + 8 + length), length, held.substr(magic + 8, length)};
}

}  // namespace kiv::fuzz
