/*
 * Attaches items to cJSON objects and appends printed trees to strings.
 */
#include "json/json_tree.h"

namespace kiv::json {

int json_add_item(cJSON* object, const char* key, cJSON* item)
{
    if (!item) return 0;
    if (!cJSON_AddItemToObject(object, key, item)) {
        cJSON_Delete(item);
        return 0;
    }
    return 1;
}

bool append_printed(std::string& text, const cJSON* tree)
{
    char* printed = cJSON_PrintUnformatted(tree);
    if (!printed) return false;
    text += printed;
    // cJSON allocated this text, so its own free function must release it.
    cJSON_free(printed);
    return true;
}

}  // namespace kiv::json
