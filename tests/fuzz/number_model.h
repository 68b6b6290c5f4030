// Independent models of the number rules: how a number is printed into a
// request body, and how a received number lands in an integer or float field.
#pragma once

#include <cstdint>
#include <string>

namespace kiv::fuzz {

// The printed text, formatted in the "C" locale whatever the host's locale
// is; empty for NaN and infinities.
std::string model_print_number(double value);
// strtod in the "C" locale.
double model_read_number(const std::string& text);
// Truncation toward zero, saturating at the int32 bounds; NaN gives 0.
int32_t model_int_field(double value);
// Nearest float; an infinity past the float range.
float model_float_field(double value);

}  // namespace kiv::fuzz
