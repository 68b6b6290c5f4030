// Time left of a wait's budget, for the waits of the platform layer that go
// on after a signal or a spurious wake-up with what is left.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace kiv::platform {

using Clock = std::chrono::steady_clock;

// Whole milliseconds left until `deadline`, rounded up so that a wait never
// ends before it; 0 once it has passed.
inline int32_t remaining_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int32_t>(left) : 0;
}

// Sleeps until `deadline` has passed. std::this_thread::sleep_until sleeps
// once for the difference on a steady clock, and mingw's sleep rounds that
// down to whole milliseconds, so it can wake early there: the rest is slept
// in whole milliseconds, rounded up.
inline void sleep_until(Clock::time_point deadline)
{
    std::this_thread::sleep_until(deadline);
    for (int32_t left = remaining_ms(deadline); left > 0; left = remaining_ms(deadline))
        std::this_thread::sleep_for(std::chrono::milliseconds(left));
}

}  // namespace kiv::platform
