// Ownership of cJSON trees and printed texts, and the step every reader and
// writer shares: reply body in, printed tree out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <cjson/cJSON.h>

namespace kiv {

struct JsonTreeDeleter {
    void operator()(cJSON* tree) const { cJSON_Delete(tree); }
};
using JsonTree = std::unique_ptr<cJSON, JsonTreeDeleter>;

// The parsed body of an HTTP reply; null when the reply has no body (no
// empty line, or nothing after it) or the body does not start with a JSON
// value. Bytes after the first complete value are ignored.
JsonTree parse_reply_body(const std::string& reply);

// Appends `tree` printed without whitespace. False, appending nothing, when
// printing runs out of memory.
bool append_printed(std::string& text, const cJSON* tree);

}  // namespace kiv
