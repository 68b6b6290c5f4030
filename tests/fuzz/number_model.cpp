/*
 * Gives the results that the number code under test is checked against. A double becomes text in
 * one of four formats, text becomes a double again through strtod, and that double can then be
 * narrowed to an int32 or a float. Printing and parsing each hold a CLocaleScope, so both use a
 * dot as decimal separator; the narrowing steps need no locale.
 */
#include "number_model.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace kiv::fuzz {
namespace {

// Switches the calling thread to the "C" locale for one scope.
class CLocaleScope {
public:
    CLocaleScope() : c_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))), old_(uselocale(c_)) {}
    ~CLocaleScope()
    {
        uselocale(old_);
        freelocale(c_);
    }

private:
    // Declared before old_, because members are initialised in this order and old_ comes from
    // uselocale(c_).
    locale_t c_;
    locale_t old_;
};

}  // namespace

std::string model_print_number(double value)
{
    if (!std::isfinite(value)) return {};
    if (value == 0) return "0";
    CLocaleScope scope;
    char text[512];
    const double magnitude = std::fabs(value);
    const bool integral = std::floor(value) == value;
    if (integral && value >= -2147483648.0 && value <= 2147483647.0) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    } else if (integral && magnitude < 1e60) {
        std::snprintf(text, sizeof text, "%.0f", value);
    } else if (magnitude < 1e-6 || magnitude > 1e9) {
        // Six decimals are kept, so 2500000000.5 prints as 2.500000e+09 and does not read back as
        // the same double.
        std::snprintf(text, sizeof text, "%e", value);
    } else {
        std::snprintf(text, sizeof text, "%f", value);
    }
    return text;
}

double model_read_number(const std::string& text)
{
    CLocaleScope scope;
    return std::strtod(text.c_str(), nullptr);
}

int32_t model_int_field(double value)
{
    if (std::isnan(value)) return 0;
    const double truncated = std::trunc(value);
    // The bounds are tested before the cast, since converting an out-of-range double to int32_t is
    // undefined.
    if (truncated >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (truncated <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(truncated);
}

float model_float_field(double value)
{
    const double largest = std::numeric_limits<float>::max();
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    if (std::fabs(value) > largest) return std::copysign(std::numeric_limits<float>::infinity(), value);
    return static_cast<float>(value);
}

}  // namespace kiv::fuzz
