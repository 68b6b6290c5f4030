// kiv/detail/heartbeat.hpp: telling the device's heartbeat answers from its
// other notifications, for the health counters.
#ifndef KIV_DETAIL_HEARTBEAT_HPP
#define KIV_DETAIL_HEARTBEAT_HPP

#include <cstddef>
#include <string_view>

namespace kiv {
namespace detail {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A heartbeat answer is a JSON object whose member "Command" (name in any
// letter case) holds the string "Heartbeat". The body is short and the
// device writes it one way; a scan for that member is enough here.
inline bool is_heartbeat_answer(std::string_view body)
{
    static constexpr std::string_view name = "command";
    for (std::size_t at = body.find('"'); at != std::string_view::npos; at = body.find('"', at + 1)) {
        if (body.size() < at + name.size() + 2 || body[at + name.size() + 1] != '"') continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            char c = body[at + 1 + i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == name[i];
        }
        if (!same) continue;
        std::size_t p = at + name.size() + 2;
        while (p < body.size() && is_space(body[p])) ++p;
        if (p >= body.size() || body[p] != ':') continue;
        ++p;
        while (p < body.size() && is_space(body[p])) ++p;
        return body.substr(p, 11) == "\"Heartbeat\"";
    }
    return false;
}

}  // namespace detail
}  // namespace kiv

#endif  // KIV_DETAIL_HEARTBEAT_HPP
