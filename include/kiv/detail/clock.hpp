// kiv/detail/clock.hpp: steady_clock times kept as nanosecond counts, so that
// a plain atomic integer can hold the time of the last frame or message.
#ifndef KIV_DETAIL_CLOCK_HPP
#define KIV_DETAIL_CLOCK_HPP

#include <chrono>
#include <cstdint>

namespace kiv {
namespace detail {

using Nanos = std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

inline std::int64_t now_ns() { return std::chrono::duration_cast<Nanos>(Clock::now().time_since_epoch()).count(); }

// Zero stands for "none yet" and gives time_point{}.
inline Clock::time_point to_time(std::int64_t ns)
{
    return ns == 0 ? Clock::time_point{} : Clock::time_point{std::chrono::duration_cast<Clock::duration>(Nanos(ns))};
}

}  // namespace detail
}  // namespace kiv

#endif  // KIV_DETAIL_CLOCK_HPP
