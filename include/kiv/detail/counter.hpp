// kiv/detail/counter.hpp: the health counters' one way of counting.
#ifndef KIV_DETAIL_COUNTER_HPP
#define KIV_DETAIL_COUNTER_HPP

#include <atomic>
#include <cstdint>

namespace kiv {
namespace detail {

// A counter written by one thread and read by any: a plain load and store
// (no read-modify-write) keeps the writer's path free of locked instructions.
inline void bump(std::atomic<std::uint64_t>& counter, std::uint64_t by = 1)
{
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

}  // namespace detail
}  // namespace kiv

#endif  // KIV_DETAIL_COUNTER_HPP
