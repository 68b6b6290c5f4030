// kiv/detail/refusal.hpp: the device's refusal of a generic configuration
// read. A GET the device refuses still brings a body, {"errCode":N}, which
// net_kiv_get_cfg hands over like any stored value; the C++ layer tells the
// two apart by one rule, so that every host (kiv, kiv view, Python) sees a
// refusal as DeviceStatus with N.
#ifndef KIV_DETAIL_REFUSAL_HPP
#define KIV_DETAIL_REFUSAL_HPP

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kiv {
namespace detail {

class RefusalScanner {
public:
    explicit RefusalScanner(std::string_view text) : text_(text) {}

    // The whole text is one JSON object with one member, named errCode in
    // any letter case (as the library matches names), holding an integer;
    // the integer saturates to the 32-bit range, as the library's readers do.
    bool errcode_object(std::int32_t& code)
    {
        if (!symbol('{') || !symbol('"')) return false;
        if (!name_is("errcode") || !symbol(':')) return false;
        skip_space();
        if (!integer(code)) return false;
        if (!symbol('}')) return false;
        skip_space();
        return at_ == text_.size();
    }

private:
    void skip_space()
    {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n'))
            ++at_;
    }

    bool symbol(char c)
    {
        skip_space();
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }

    // The member's name up to its closing quote; a name with escapes is not
    // errCode's.
    bool name_is(std::string_view lower)
    {
        for (char expected : lower) {
            if (at_ >= text_.size()) return false;
            char c = text_[at_++];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != expected) return false;
        }
        return at_ < text_.size() && text_[at_++] == '"';
    }

    // A JSON integer: an optional minus, then 0 or digits without a leading
    // zero, with neither fraction nor exponent.
    bool integer(std::int32_t& code)
    {
        const bool negative = at_ < text_.size() && text_[at_] == '-';
        if (negative) ++at_;
        const std::size_t first = at_;
        std::int64_t value = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            if (value <= kLimit) value = value * 10 + (text_[at_] - '0');
            ++at_;
        }
        if (at_ == first || (text_[first] == '0' && at_ - first > 1)) return false;
        if (negative) value = -value;
        code = static_cast<std::int32_t>(value < kMin ? kMin : value > kMax ? kMax : value);
        return true;
    }

    static constexpr std::int64_t kMin = INT32_MIN;
    static constexpr std::int64_t kMax = INT32_MAX;
    static constexpr std::int64_t kLimit = std::int64_t{1} << 40;  // beyond both bounds, far from overflow

    std::string_view text_;
    std::size_t at_ = 0;
};

// The errCode of a body that is the device's refusal, {"errCode":N} with N
// other than 200 (space around the tokens allowed); false for every other
// body, which is a value like any other.
inline bool refused_with(std::string_view body, int& code)
{
    std::int32_t found = 0;
    if (!RefusalScanner(body).errcode_object(found) || found == 200) return false;
    code = static_cast<int>(found);
    return true;
}

}  // namespace detail
}  // namespace kiv

#endif  // KIV_DETAIL_REFUSAL_HPP
