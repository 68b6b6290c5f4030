// The one way numbers are printed into the JSON the library sends.
//
// cJSON prints numbers with its own precision rules, which the device was not
// built against; every number therefore goes into a tree as a raw item holding
// the text of json_print_number.
#pragma once

#include <string>

#include <cjson/cJSON.h>

namespace kiv::json {

// Appends the text of `value`: 0 (either sign) as "0"; an integral value in
// the int32 range as a plain integer; another integral value below 1e60 in
// magnitude as "%.0f"; a magnitude below 1e-6 or above 1e9 as "%e"; anything
// else as "%f". Independent of the C locale. False, appending nothing, for
// NaN and infinities, which JSON cannot carry.
bool json_print_number(std::string& text, double value);

// A raw cJSON item holding the printed number; null when the value is not
// finite or memory runs out.
cJSON* json_create_number(double value);

// Adds `key` with the printed number to `object`. 1 on success; 0, adding
// nothing, when the value is not finite or memory runs out.
int json_add_number(cJSON* object, const char* key, double value);

}  // namespace kiv::json
