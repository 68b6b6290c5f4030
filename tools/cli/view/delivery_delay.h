// How late frames reach the viewer: received minus the device's stamp on
// the host's clock (FrameView::host_time), over the last second. A delay
// that grows shows a link or host that falls behind; the model behind
// host_time takes the least delay as zero, so this is the delay above it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

#include "device/records.h"

namespace kiv::cli::view {

class DeliveryDelay {
public:
    static constexpr std::int64_t kWindowMillis = 1000;
    // Past this many frames in a window the oldest go first; more than any
    // channel of the documented device sends in a second.
    static constexpr std::size_t kLimit = 20'000;

    // `at`: when the frame arrived (wall-clock ms); `delay_ms` its delay.
    void add(std::int64_t at, double delay_ms);
    // {"p50_ms","max_ms","frames"} over the frames that arrived in the
    // window before `now`; null when none did.
    json figures(std::int64_t now);
    void clear() { delays_.clear(); }

private:
    std::deque<std::pair<std::int64_t, double>> delays_;
};

}  // namespace kiv::cli::view
