// Reads the fields of one MCAP record's content, little-endian; every read
// fails once past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "little_endian.h"

namespace kiv::recording::mcap {

// Walks over a buffer it does not own, which must outlive it. The first failed read clears ok_ for
// good; later reads then return zero or empty values, so a caller can read several fields and
// check ok() once.
class Cursor {
public:
    Cursor(const unsigned char* p, size_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    size_t left() const { return ok_ ? n_ - at_ : 0; }
    const unsigned char* here() const { return p_ + at_; }

    uint64_t uint(int bytes)
    {
        if (!take(static_cast<size_t>(bytes))) return 0;
        return get_le(p_ + at_ - bytes, bytes);
    }
    std::string string()
    {
        const size_t n = static_cast<size_t>(uint(4));
        if (!take(n)) return {};
        return std::string(reinterpret_cast<const char*>(p_ + at_ - n), n);
    }
    std::map<std::string, std::string> string_map()
    {
        std::map<std::string, std::string> m;
        const size_t n = static_cast<size_t>(uint(4));
        if (!ok_ || n > left()) {
            ok_ = false;
            return m;
        }
        // A cursor of its own over just the map's bytes, so that no entry can run into the fields
        // after the map.
        Cursor entries(here(), n);
        at_ += n;
        while (entries.ok() && entries.left() > 0) {
            std::string key = entries.string();
            std::string value = entries.string();
            // A repeated key keeps its last value.
            if (entries.ok()) m[key] = value;
        }
        if (!entries.ok()) ok_ = false;
        return m;
    }
    bool skip(size_t n) { return take(n); }

private:
    bool take(size_t n)
    {
        // at_ never exceeds n_, so the subtraction cannot wrap, whereas at_ + n could for a huge
        // length.
        if (!ok_ || n > n_ - at_) {
            ok_ = false;
            return false;
        }
        at_ += n;
        return true;
    }
    const unsigned char* p_;
    size_t n_;
    size_t at_ = 0;
    bool ok_ = true;
};

}  // namespace kiv::recording::mcap
