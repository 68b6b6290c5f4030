// Time left of a wait's budget, for the waits of the platform layer that go
// on after a signal or a spurious wake-up with what is left.
#pragma once

#include <chrono>
#include <cstdint>

namespace kiv::platform {

using Clock = std::chrono::steady_clock;

// Whole milliseconds left until `deadline`, rounded up so that a wait never
// ends before it; 0 once it has passed.
inline int32_t remaining_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int32_t>(left) : 0;
}

}  // namespace kiv::platform
