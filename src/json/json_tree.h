// Ownership of cJSON trees and printed texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <cjson/cJSON.h>

namespace kiv::json {

struct JsonTreeDeleter {
    void operator()(cJSON* tree) const { cJSON_Delete(tree); }
};
using JsonTree = std::unique_ptr<cJSON, JsonTreeDeleter>;

// Adds `item` to `object` under `key`, handing it over. 1 on success; 0 when
// `item` is null or adding fails, in which case the item is deleted.
int json_add_item(cJSON* object, const char* key, cJSON* item);

// Appends `tree` printed without whitespace. False, appending nothing, when
// printing runs out of memory.
bool append_printed(std::string& text, const cJSON* tree);

}  // namespace kiv::json
