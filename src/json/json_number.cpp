/*
 * Turns a double into JSON text and wraps that text in a raw cJSON item, so cJSON copies the
 * digits out unchanged when it prints. A value passes down a chain of cases by size and wholeness.
 * A failure travels up as false, then null, then 0.
 */
#include "json/json_number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "json/json_tree.h"

namespace kiv::json {

namespace {

constexpr double kInt32Min = -2147483648.0;
constexpr double kInt32Max = 2147483647.0;

// The floating-point std::to_chars never consults the locale, so a host that switched its
// decimal point to a comma still sends valid JSON.
template <typename... Format>
bool append_chars(std::string& text, double value, Format... format)
{
    // The longest text is a sign and 60 digits, for whole values just below 1e60.
    char buffer[128];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value, format...);
    if (result.ec != std::errc()) return false;
    text.append(buffer, result.ptr);
    return true;
}

// "%d" has no locale-dependent part.
bool append_int32(std::string& text, int32_t value)
{
    char buffer[16];
    const int length = std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(value));
    text.append(buffer, static_cast<size_t>(length));
    return true;
}

}  // namespace

bool json_print_number(std::string& text, double value)
{
    if (!std::isfinite(value)) return false;
    // Negative zero compares equal as well, so it loses its sign.
    if (value == 0.0) {
        text += '0';
        return true;
    }
    const bool integral = std::trunc(value) == value;
    // The range test must come before the cast, which is undefined for values outside int32.
    if (integral && value >= kInt32Min && value <= kInt32Max) return append_int32(text, static_cast<int32_t>(value));
    const double magnitude = std::fabs(value);
    // 5e9 gives 5000000000, while 1e60 falls through to 1.000000e+60.
    if (integral && magnitude < 1e60) return append_chars(text, value, std::chars_format::fixed, 0);
    // 1234567890.5 gives 1.234568e+09.
    if (magnitude < 1e-6 || magnitude > 1e9) return append_chars(text, value, std::chars_format::scientific, 6);
    return append_chars(text, value, std::chars_format::fixed, 6);
}

cJSON* json_create_number(double value)
{
    std::string printed;
    if (!json_print_number(printed, value)) return nullptr;
    return cJSON_CreateRaw(printed.c_str());
}

int json_add_number(cJSON* object, const char* key, double value)
{
    if (!object || !key) return 0;
    cJSON* item = json_create_number(value);
    // A null item makes this return 0.
    return json_add_item(object, key, item);
}

}  // namespace kiv::json
