/*
 * Keeps recent delivery delays and sums them up as median, maximum and count. Entries are dropped
 * only from the front, so add() must get its times in ascending order.
 */
#include "delivery_delay.h"

#include <algorithm>
#include <vector>

namespace kiv::cli::view {

void DeliveryDelay::add(std::int64_t at, double delay_ms)
{
    delays_.emplace_back(at, delay_ms);
    if (delays_.size() > kLimit) delays_.pop_front();
}

json DeliveryDelay::figures(std::int64_t now)
{
    while (!delays_.empty() && delays_.front().first <= now - kWindowMillis) delays_.pop_front();
    // An empty window gives null; past this line middle points at a value.
    if (delays_.empty()) return nullptr;
    std::vector<double> values;
    values.reserve(delays_.size());
    for (const auto& entry : delays_) values.push_back(entry.second);
    // The middle is index size / 2, the upper one for an even count: of 1, 2, 3, 4 it is 3.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    const double p50 = *middle;
    const double max = *std::max_element(values.begin(), values.end());
    return {{"p50_ms", p50}, {"max_ms", max}, {"frames", values.size()}};
}

}  // namespace kiv::cli::view
