// Narrowing conversions of JSON numbers into record fields.
//
// A plain cast of a double that the target type cannot hold is undefined
// behaviour; the device may send any number, so these saturate instead.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace kiv::json {

// Rounds to the nearest float; a value beyond the float range becomes an
// infinity of its sign. NaN stays NaN.
inline float double_to_float(double value)
{
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    if (value > kFloatMax) return std::numeric_limits<float>::infinity();
    if (value < -kFloatMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// Truncates toward zero; values past the int32 bounds give those bounds and
// NaN gives 0.
inline int32_t double_to_int32(double value)
{
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

}  // namespace kiv::json
