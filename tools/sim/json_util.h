// JSON as the device prints it: members in the device's own order, no
// whitespace, never an exception for text that is not valid UTF-8.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kiv::sim {

using Json = nlohmann::ordered_json;

// Parses a whole text as one JSON value; nullopt when it is not JSON.
std::optional<Json> parse_json(const std::string& text);

// Compact text; invalid UTF-8 in strings is replaced instead of throwing.
std::string to_text(const Json& value);

// A member as an integer when it is a number (truncated) or a boolean.
std::optional<long long> integer_member(const Json& object, const char* key);

}  // namespace kiv::sim
