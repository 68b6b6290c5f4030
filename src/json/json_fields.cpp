/*
 * Looks up members of parsed JSON objects by name and converts them to record values, telling an
 * absent member from one of the wrong kind. The getters share one case-insensitive search, so they
 * agree on which member a key means.
 */
#include "json/json_fields.h"

#include <cstring>

#include "json/conversions.h"
#include "json/json_tree.h"

namespace kiv::json {

namespace {

// ASCII only: the device's keys are ASCII, and a locale-dependent tolower
// could make bytes of 0x80 and above match each other.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool names_match(const char* name, const char* key)
{
    if (!name) return false;
    for (; *name && *key; ++name, ++key) {
        if (ascii_lower(*name) != ascii_lower(*key)) return false;
    }
    // Equal only if both strings ended together: "ip" against "ipaddr" stops with NUL against 'a'
    // and does not match.
    return *name == *key;
}

}  // namespace

cJSON* json_find_member(const cJSON* object, const char* key)
{
    if (!object || !key || !cJSON_IsObject(object)) return nullptr;
    // With duplicate keys, or keys differing only in case, the first in document order wins.
    for (cJSON* member = object->child; member; member = member->next) {
        if (names_match(member->string, key)) return member;
    }
    return nullptr;
}

double json_get_double(const cJSON* object, const char* key, double fallback)
{
    const cJSON* member = json_find_member(object, key);
    if (!member) return fallback;
    return cJSON_IsNumber(member) ? member->valuedouble : 0.0;
}

int32_t json_get_int(const cJSON* object, const char* key, int32_t fallback)
{
    const cJSON* member = json_find_member(object, key);
    if (!member) return fallback;
    if (cJSON_IsNumber(member)) return double_to_int32(member->valuedouble);
    return cJSON_IsTrue(member) ? 1 : 0;
}

const char* json_get_string(const cJSON* object, const char* key, char* destination, unsigned capacity)
{
    const cJSON* member = json_find_member(object, key);
    if (!member || !cJSON_IsString(member) || !member->valuestring) return nullptr;
    const char* text = member->valuestring;
    const size_t length = std::strlen(text);
    // Copies the terminator too, so `length` must be below `capacity`; a longer text is not
    // truncated.
    if (destination && length < capacity) std::memcpy(destination, text, length + 1);
    // Points into the tree, so it is valid only while the tree lives. It is returned even when
    // nothing was copied.
    return text;
}

int json_add_string(cJSON* object, const char* key, const char* text)
{
    if (!object || !key || !text) return 0;
    cJSON* item = cJSON_CreateString(text);
    return json_add_item(object, key, item);
}

}  // namespace kiv::json
