#include "json/json_tree.h"

namespace kiv::json {

bool append_printed(std::string& text, const cJSON* tree)
{
    char* printed = cJSON_PrintUnformatted(tree);
    if (!printed) return false;
    text += printed;
    cJSON_free(printed);
    return true;
}

}  // namespace kiv::json
