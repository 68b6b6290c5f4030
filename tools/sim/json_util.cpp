/*
 * Wraps the JSON library so that malformed text comes back as an empty optional instead of an
 * exception.
 */
#include "json_util.h"

#include <cmath>

namespace kiv::sim {

std::optional<Json> parse_json(const std::string& text)
{
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::string to_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::optional<long long> integer_member(const Json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_number_float()) {
        double value = it->get<double>();
        // NaN, infinities and magnitudes above 9.0e18 are refused first, because casting a double
        // outside the long long range is undefined. Otherwise 2.9 gives 2 and -2.9 gives -2.
        if (!std::isfinite(value) || std::fabs(value) > 9.0e18) return std::nullopt;
        return static_cast<long long>(value);
    }
    return std::nullopt;
}

}  // namespace kiv::sim
