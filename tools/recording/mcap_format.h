// The pieces of the MCAP container that the writer and the readers share:
// magic, record opcodes and little-endian record building and parsing.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kiv::recording::mcap {

constexpr unsigned char kMagic[8] = {0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};

constexpr unsigned char kHeader = 0x01, kFooter = 0x02, kChannel = 0x04, kMessage = 0x05, kChunk = 0x06,
                        kMessageIndex = 0x07, kChunkIndex = 0x08, kStatistics = 0x0B, kMetadata = 0x0C,
                        kMetadataIndex = 0x0D, kSummaryOffset = 0x0E, kDataEnd = 0x0F;

// Builds one record's content, then the record (opcode, u64 length, content).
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
        for (int i = 0; i < n; ++i) data.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
};

// Reads fields off a record's content; every read fails once past the end.
class Cursor {
public:
    Cursor(const unsigned char* p, size_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    size_t left() const { return ok_ ? n_ - at_ : 0; }
    const unsigned char* here() const { return p_ + at_; }

    uint64_t uint(int bytes)
    {
        if (!take(static_cast<size_t>(bytes))) return 0;
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p_[at_ - bytes + i]) << (8 * i);
        return v;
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
        Cursor entries(here(), n);
        at_ += n;
        while (entries.ok() && entries.left() > 0) {
            std::string key = entries.string();
            std::string value = entries.string();
            if (entries.ok()) m[key] = value;
        }
        if (!entries.ok()) ok_ = false;
        return m;
    }
    bool skip(size_t n) { return take(n); }

private:
    bool take(size_t n)
    {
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
