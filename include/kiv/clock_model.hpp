/// @file
/// kiv/clock_model.hpp: where a stream's device clock sits on the host's
/// clock. Each frame header carries the device time it was stamped at
/// (seconds since the device came up, on the device's own oscillator); the
/// host knows only when the frame arrived, which is later by the network's
/// and the scheduler's delay. A frame is never early, so the lower envelope
/// of (receive time - device time) over device time is the device clock's
/// offset and drift plus the smallest delay. The model keeps the lowest point
/// of each short block of device time, fits the drift by least squares
/// through those minima that lie near their lower convex hull, and lowers the
/// line onto the lowest of them.
#ifndef KIV_CLOCK_MODEL_HPP
#define KIV_CLOCK_MODEL_HPP

#include <kiv/detail/language.hpp>

#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kiv {

/// system_clock minus steady_clock, read once per process, so that Unix
/// times of frames of every stream step together and never jump when the
/// host's wall clock is set.
inline std::chrono::nanoseconds steady_to_system_offset()
{
    static const std::chrono::nanoseconds offset = [] {
        const auto system = std::chrono::system_clock::now().time_since_epoch();
        const auto steady = std::chrono::steady_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::nanoseconds>(system) -
               std::chrono::duration_cast<std::chrono::nanoseconds>(steady);
    }();
    return offset;
}

/// A steady_clock point as Unix time, by the process's one offset between the clocks.
inline std::chrono::system_clock::time_point to_unix_time(std::chrono::steady_clock::time_point steady)
{
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(steady.time_since_epoch()) + steady_to_system_offset();
    return std::chrono::system_clock::time_point{std::chrono::duration_cast<std::chrono::system_clock::duration>(ns)};
}

/// Where a stream's device clock sits on the host's steady clock, fitted from the frames' device times and arrival times.
class ClockModel {
public:
    /// A point on the host's steady clock.
    using SteadyTime = std::chrono::steady_clock::time_point;

    /// Device time covered by one block, and blocks kept: the window over
    /// which offset and drift are fitted.
    static constexpr double kBlockSeconds = 1.0;
    /// Blocks kept; with kBlockSeconds, the window of the fit.
    static constexpr std::size_t kBlocks = 16;
    /// Below this span of device time the drift is not yet measurable against
    /// the delay noise; the model assumes none at first, and after a reboot
    /// the drift fitted before it (the device's oscillator is the same).
    static constexpr double kMinDriftSpan = 2.0;
    /// A crystal is off by far less; a larger fit is noise.
    static constexpr double kMaxDrift = 1e-3;
    /// A device time this far below the last one is a new boot of the device;
    /// smaller steps back are taken as they come.
    static constexpr double kRestartStepBack = 0.05;
    /// A block minimum this far above the lower hull holds only late frames
    /// and takes no part in the drift.
    static constexpr double kNearHull = 1e-3;

    /// Takes one frame: its header's device time and when it was received.
    /// Returns the estimate of when the device stamped it, on the host's
    /// steady clock (never after `received`).
    SteadyTime observe(double device_time, SteadyTime received)
    {
        if (!std::isfinite(device_time)) return received;
        const std::int64_t received_ns = to_ns(received);
        if (!started_ || device_time < last_device_time_ - kRestartStepBack) restart(device_time, received_ns);
        last_device_time_ = device_time;
        const double x = device_time - base_device_;
        const double y = static_cast<double>(received_ns - base_received_ns_) * 1e-9 - x;
        take_point(x, y);
        if (dirty_) refit();
        const double estimate = x + std::fmin(y, intercept_ + slope_ * x);
        return from_ns(base_received_ns_ + static_cast<std::int64_t>(std::llround(estimate * 1e9)));
    }

    /// Forgets everything, the drift too; the next frame starts a new fit.
    void reset()
    {
        started_ = false;
        prior_slope_ = 0;
    }

    /// How often the device time restarted (a reboot of the device).
    std::uint64_t restarts() const { return restarts_; }
    /// The fitted drift of the device clock against the host's: receive time
    /// gained per second of device time.
    double drift() const { return slope_; }

private:
    struct Block {
        std::int64_t index = 0;
        double x = 0;
        double y = 0;
        bool used = false;
    };

    static std::int64_t to_ns(SteadyTime t)
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    }

    static SteadyTime from_ns(std::int64_t ns)
    {
        return SteadyTime{std::chrono::duration_cast<SteadyTime::duration>(std::chrono::nanoseconds(ns))};
    }

    void restart(double device_time, std::int64_t received_ns)
    {
        if (started_) {
            ++restarts_;
            prior_slope_ = slope_;
        }
        started_ = true;
        base_device_ = device_time;
        base_received_ns_ = received_ns;
        newest_index_ = 0;
        for (Block& block : blocks_) block.used = false;
        slope_ = prior_slope_;
        intercept_ = 0;
        dirty_ = true;
    }

    static std::size_t slot_of(std::int64_t index)
    {
        const auto slots = static_cast<std::int64_t>(kBlocks);
        return static_cast<std::size_t>(((index % slots) + slots) % slots);
    }

    // Keeps the point if it is the lowest of its block; a point of a block
    // older than the window is dropped, a newer block pushes out the oldest.
    void take_point(double x, double y)
    {
        const auto index = static_cast<std::int64_t>(std::floor(x / kBlockSeconds));
        if (index <= newest_index_ - static_cast<std::int64_t>(kBlocks)) return;
        if (index > newest_index_) newest_index_ = index;
        Block& block = blocks_[slot_of(index)];
        if (!block.used || block.index != index) {
            block = Block{index, x, y, true};
            dirty_ = true;
            return;
        }
        if (y < block.y) {
            block.x = x;
            block.y = y;
            dirty_ = true;
        }
    }

    // The block minima of the window in order of device time; the newest
    // block, still open, last.
    std::size_t window_points(std::array<Block, kBlocks>* points) const
    {
        std::size_t n = 0;
        for (std::int64_t index = newest_index_ - static_cast<std::int64_t>(kBlocks) + 1; index <= newest_index_;
             ++index) {
            const Block& block = blocks_[slot_of(index)];
            if (block.used && block.index == index) (*points)[n++] = block;
        }
        return n;
    }

    static double cross(const Block& o, const Block& a, const Block& b)
    {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    }

    // The lower convex hull of the points (sorted by x) into hull; returns
    // its size. Late frames lie above it, whatever their number.
    static std::size_t lower_hull(const std::array<Block, kBlocks>& points, std::size_t n,
                                  std::array<Block, kBlocks>* hull)
    {
        std::size_t h = 0;
        for (std::size_t i = 0; i < n; ++i) {
            while (h >= 2 && cross((*hull)[h - 2], (*hull)[h - 1], points[i]) <= 0) --h;
            (*hull)[h++] = points[i];
        }
        return h;
    }

    // Height of the hull at x (x within the hull's span).
    static double hull_at(const std::array<Block, kBlocks>& hull, std::size_t h, double x)
    {
        for (std::size_t i = 1; i < h; ++i) {
            if (x <= hull[i].x) {
                const double span = hull[i].x - hull[i - 1].x;
                if (span <= 0) return hull[i].y;
                return hull[i - 1].y + (hull[i].y - hull[i - 1].y) * (x - hull[i - 1].x) / span;
            }
        }
        return hull[h - 1].y;
    }

    // Drift: least squares through the closed blocks' minima that lie near
    // the lower hull (a block of late frames lies far above it); offset: the
    // line lowered until it touches the lowest minimum.
    void refit()
    {
        dirty_ = false;
        std::array<Block, kBlocks> points{}, hull{};
        const std::size_t n = window_points(&points);
        if (n == 0) return;
        const std::size_t h = lower_hull(points, n, &hull);
        const double slope = fit_slope(points, n, hull, h, prior_slope_);
        double intercept = points[0].y - slope * points[0].x;
        for (std::size_t i = 1; i < n; ++i) intercept = std::fmin(intercept, points[i].y - slope * points[i].x);
        slope_ = slope;
        intercept_ = intercept;
    }

    // `prior`: the drift to assume while the window is too short to fit one.
    static double fit_slope(const std::array<Block, kBlocks>& points, std::size_t n,
                            const std::array<Block, kBlocks>& hull, std::size_t h, double prior)
    {
        double count = 0, sx = 0, sy = 0, low_x = 0, high_x = 0;
        std::array<bool, kBlocks> on_hull{};
        // The last point is the open block's.
        for (std::size_t i = 0; i + 1 < n; ++i) {
            on_hull[i] = points[i].y - hull_at(hull, h, points[i].x) <= kNearHull;
            if (!on_hull[i]) continue;
            if (count == 0) low_x = points[i].x;
            high_x = points[i].x;
            count += 1;
            sx += points[i].x;
            sy += points[i].y;
        }
        if (count < 2 || high_x - low_x < kMinDriftSpan) return prior;
        const double mx = sx / count, my = sy / count;
        double sxx = 0, sxy = 0;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (!on_hull[i]) continue;
            sxx += (points[i].x - mx) * (points[i].x - mx);
            sxy += (points[i].x - mx) * (points[i].y - my);
        }
        if (sxx <= 0) return prior;
        return std::fmax(-kMaxDrift, std::fmin(kMaxDrift, sxy / sxx));
    }

    std::array<Block, kBlocks> blocks_{};
    bool started_ = false;
    bool dirty_ = false;
    double base_device_ = 0;
    std::int64_t base_received_ns_ = 0;
    double last_device_time_ = 0;
    std::int64_t newest_index_ = 0;
    double slope_ = 0;
    double intercept_ = 0;
    double prior_slope_ = 0;
    std::uint64_t restarts_ = 0;
};

}  // namespace kiv

#endif  // KIV_CLOCK_MODEL_HPP
