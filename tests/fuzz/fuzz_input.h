// Reads a fuzzer's input as a sequence of small fields; past the end every
// field reads as zero, so any input is a valid sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace kiv_fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_position >= m_size; }
    size_t left() const { return empty() ? 0 : m_size - m_position; }

    uint8_t byte() { return empty() ? 0 : m_data[m_position++]; }

    template <typename T>
    T value()
    {
        T result{};
        const size_t count = left() < sizeof result ? left() : sizeof result;
        if (count) std::memcpy(&result, m_data + m_position, count);
        m_position += count;
        return result;
    }

    std::string bytes(size_t count)
    {
        if (count > left()) count = left();
        std::string result(reinterpret_cast<const char*>(m_data + m_position), count);
        m_position += count;
        return result;
    }

    std::string rest() { return bytes(left()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

}  // namespace kiv_fuzz
