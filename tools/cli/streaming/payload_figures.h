// What the payloads of one channel say when read with the channel's layout:
// how many did not fit it, and, on a pose channel, the last position.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <kiv/kiv.hpp>

namespace kiv::cli {

class PayloadFigures {
public:
    void add(const kiv::ChannelLayout& layout, const kiv::FrameHeader& header, const std::uint8_t* payload,
             std::size_t size);

    std::uint64_t undecodable() const { return undecodable_; }
    // x y z of the last pose that decoded; none on other channels.
    const std::optional<std::array<float, 3>>& last_position() const { return last_position_; }

private:
    std::uint64_t undecodable_ = 0;
    std::optional<std::array<float, 3>> last_position_;
};

}  // namespace kiv::cli
