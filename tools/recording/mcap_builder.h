// Builds the content of one MCAP record field by field, little-endian, then
// the record itself (opcode, u64 length, content).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "little_endian.h"

namespace kiv::recording::mcap {

struct Builder {
    std::vector<unsigned char> data;

    void u8(uint8_t v) { data.push_back(v); }
    void u16(uint16_t v) { little(v, 2); }
    void u32(uint32_t v) { little(v, 4); }
    void u64(uint64_t v) { little(v, 8); }
    void bytes(const unsigned char* p, size_t n)
    {
        if (n) data.insert(data.end(), p, p + n);
    }
    void string(const std::string& s)
    {
        u32(static_cast<uint32_t>(s.size()));
        bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    }
    void string_map(const std::map<std::string, std::string>& m)
    {
        Builder entries;
        for (const auto& [key, value] : m) {
            entries.string(key);
            entries.string(value);
        }
        u32(static_cast<uint32_t>(entries.data.size()));
        bytes(entries.data.data(), entries.data.size());
    }
    // A map of channel ids to counts or offsets, as the summary records keep them.
    void channel_map(const std::map<uint16_t, uint64_t>& m)
    {
        Builder entries;
        for (const auto& [channel, value] : m) {
            entries.u16(channel);
            entries.u64(value);
        }
        u32(static_cast<uint32_t>(entries.data.size()));
        bytes(entries.data.data(), entries.data.size());
    }
    std::vector<unsigned char> record(unsigned char opcode) const
    {
        Builder r;
        r.u8(opcode);
        r.u64(data.size());
        r.bytes(data.data(), data.size());
        return r.data;
    }

private:
    void little(uint64_t v, int n)
    {
        data.resize(data.size() + static_cast<size_t>(n));
        put_le(data.data() + data.size() - n, v, n);
    }
};

}  // namespace kiv::recording::mcap
