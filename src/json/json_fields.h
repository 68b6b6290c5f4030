// Member access on cJSON objects, the way the device's JSON is read and
// written everywhere in the library: names match without regard to ASCII
// letter case and the first matching member in document order wins.
#pragma once

#include <cstdint>

#include <cjson/cJSON.h>

namespace kiv::json {

// The first member of `object` whose name matches `key`; null when either is
// null or nothing matches (also for values that are not objects).
cJSON* json_find_member(const cJSON* object, const char* key);

// The member's number value, 0.0 when it is not a number; `fallback` when
// the object or key is null or no member matches.
double json_get_double(const cJSON* object, const char* key, double fallback);

// The member's integer value: a number truncated toward zero (saturating at
// the int32 bounds), 1 for true, 0 for any other kind; `fallback` when the
// object or key is null or no member matches.
int32_t json_get_int(const cJSON* object, const char* key, int32_t fallback);

// The member's text, owned by the tree; null when the object or key is null,
// nothing matches or the member is not a string. When `destination` is not
// null and the text is shorter than `capacity`, the text and its NUL are
// copied there; otherwise the destination is left as it was.
const char* json_get_string(const cJSON* object, const char* key, char* destination, unsigned capacity);

// Appends a string member holding a copy of `text`. 1 on success; 0, adding
// nothing, when any argument is null or memory runs out.
int json_add_string(cJSON* object, const char* key, const char* text);

}  // namespace kiv::json
