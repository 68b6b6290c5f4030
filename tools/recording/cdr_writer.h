// Writes one message in little-endian CDR as ROS 2 stores it: the 4-byte
// encapsulation header 00 01 00 00, then the fields, each aligned to its own
// size counted from the end of that header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "little_endian.h"

namespace kiv::recording::ros2 {

class CdrWriter {
public:
    CdrWriter() : data_{0x00, 0x01, 0x00, 0x00} {}

    void u8(uint8_t v) { data_.push_back(v); }
    void boolean(bool v) { u8(v ? 1 : 0); }
    void u32(uint32_t v) { little(v, 4); }
    void i32(int32_t v) { little(static_cast<uint32_t>(v), 4); }
    void f64(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        little(bits, 8);
    }
    // A string: its length with the terminating NUL, the text, the NUL.
    void string(const std::string& s)
    {
        u32(static_cast<uint32_t>(s.size() + 1));
        data_.insert(data_.end(), s.begin(), s.end());
        data_.push_back(0);
    }
    // An unbounded sequence of bytes: its count, then the bytes.
    void bytes(const unsigned char* p, size_t n)
    {
        u32(static_cast<uint32_t>(n));
        if (n) data_.insert(data_.end(), p, p + n);
    }
    // A sequence's element count; its elements follow.
    void count(size_t n) { u32(static_cast<uint32_t>(n)); }
    void reserve(size_t n) { data_.reserve(n); }

    std::vector<unsigned char> take() { return std::move(data_); }

private:
    static constexpr size_t kEncapsulation = 4;

    void little(uint64_t v, int n)
    {
        while ((data_.size() - kEncapsulation) % static_cast<size_t>(n) != 0) data_.push_back(0);
        data_.resize(data_.size() + static_cast<size_t>(n));
        put_le(data_.data() + data_.size() - n, v, n);
    }

    std::vector<unsigned char> data_;
};

}  // namespace kiv::recording::ros2
