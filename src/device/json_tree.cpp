#include "device/json_tree.h"

#include "transport/http_exchange.h"

namespace kiv {

JsonTree parse_reply_body(const std::string& reply)
{
    std::string body;
    if (http_get_body(reply, body) <= 0) return nullptr;
    // Bounded by the body's length: a body may hold NUL bytes of its own.
    return JsonTree(cJSON_ParseWithLength(body.data(), body.size()));
}

bool append_printed(std::string& text, const cJSON* tree)
{
    char* printed = cJSON_PrintUnformatted(tree);
    if (!printed) return false;
    text += printed;
    cJSON_free(printed);
    return true;
}

}  // namespace kiv
