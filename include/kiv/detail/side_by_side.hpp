// kiv/detail/side_by_side.hpp: running several waits at once, each on a
// thread of its own, so that stopping many streams costs about one stop.
#ifndef KIV_DETAIL_SIDE_BY_SIDE_HPP
#define KIV_DETAIL_SIDE_BY_SIDE_HPP

#include <cstddef>
#include <thread>
#include <utility>
#include <vector>

#include <kiv/detail/exceptions.hpp>

namespace kiv {
namespace detail {

// Calls fn(i) for every i below `count` that wanted(i) selects, each on a
// thread of its own, and returns once all have returned. A call whose thread
// cannot start (nor the room to keep it) runs here instead.
template <class Wanted, class Fn>
void run_side_by_side(std::size_t count, Wanted&& wanted, Fn&& fn)
{
    std::vector<std::thread> threads;
    if (!call_guarded([&] { threads.reserve(count); })) threads.clear();
    for (std::size_t i = 0; i < count; ++i) {
        if (!wanted(i)) continue;
        std::thread thread;
        if (threads.capacity() >= count && call_guarded([&] { thread = std::thread([&fn, i] { fn(i); }); }))
            threads.push_back(std::move(thread));
        else
            fn(i);
    }
    for (std::thread& thread : threads) thread.join();
}

}  // namespace detail
}  // namespace kiv

#endif  // KIV_DETAIL_SIDE_BY_SIDE_HPP
