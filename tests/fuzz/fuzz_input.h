// Reads a fuzzer's input as a sequence of small fields; past the end every
// field reads as zero, so any input is a valid sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace kiv::fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return position_ >= size_; }
    size_t left() const { return empty() ? 0 : size_ - position_; }

    uint8_t byte() { return empty() ? 0 : data_[position_++]; }

    template <typename T>
    T value()
    {
        T result{};
        const size_t count = left() < sizeof result ? left() : sizeof result;
        if (count) std::memcpy(&result, data_ + position_, count);
        position_ += count;
        return result;
    }

    std::string bytes(size_t count)
    {
        if (count > left()) count = left();
        std::string result(reinterpret_cast<const char*>(data_ + position_), count);
        position_ += count;
        return result;
    }

    std::string rest() { return bytes(left()); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

}  // namespace kiv::fuzz
