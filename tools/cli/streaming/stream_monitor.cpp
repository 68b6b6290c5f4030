#include "streaming/stream_monitor.h"

#include "commands/commands.h"

namespace kiv::cli {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

}  // namespace

StreamMonitor::StreamMonitor() : start_(Clock::now()), first_(start_), last_(start_) {}

kiv::Stream::Handler StreamMonitor::handler()
{
    return [this](const kiv::FrameView& frame) { on_frame(frame); };
}

void StreamMonitor::record(Recorder* recorder)
{
    std::lock_guard<std::mutex> lock(mutex_);
    recorder_ = recorder;
}

void StreamMonitor::start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Rates and recorded offsets are measured from start_, so moving it after frames came would
    // mix two time bases.
    start_ = Clock::now();
}

void StreamMonitor::on_frame(const kiv::FrameView& frame)
{
    const int32_t channel = frame.channel;
    const net_kiv_frame_info info = frame.header.frame_info();
    const unsigned char* payload = frame.payload;
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    StreamStats& stats = stats_[channel];
    // Frames that arrive while the streams are being disconnected are past the limit.
    if (limit_ > 0 && stats.frames() >= limit_) {
        if (frame.layout && !kiv::fits_layout(*frame.layout, frame.header, frame.size))
            ++undecodable_past_limit_[channel];
        return;
    }
    if (!have_first_) first_ = now;
    have_first_ = true;
    last_ = now;
    stats.add(info, payload, since(start_, now));
    if (frame.layout) payloads_[channel].add(*frame.layout, frame.header, frame.payload, frame.size);
    if (recorder_ && !write_failed_) write_failed_ = !recorder_->write_frame(frame, start_);
    changed_.notify_all();
}

// The caller must hold mutex_. A channel without a frame is not at its limit; an empty list is,
// once a limit is set.
bool StreamMonitor::all_at_limit(const std::vector<int32_t>& channels) const
{
    if (limit_ == 0) return false;
    for (int32_t channel : channels) {
        auto it = stats_.find(channel);
        if (it == stats_.end() || it->second.frames() < limit_) return false;
    }
    return true;
}

bool StreamMonitor::wait_first_frames(const std::vector<int32_t>& channels, double timeout_seconds)
{
    const auto end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_seconds));
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        bool all = true;
        // An entry in stats_ means at least one counted frame, since on_frame() creates and fills
        // it under one lock.
        for (int32_t channel : channels) all = all && stats_.count(channel) > 0;
        if (all) return true;
        if (interrupted || write_failed_ || Clock::now() >= end) return false;
        // The timeout makes the loop look at interrupted and the deadline even when no frame comes
        // to notify it.
        changed_.wait_for(lock, std::chrono::milliseconds(50));
    }
}

void StreamMonitor::wait(const std::vector<int32_t>& channels, double seconds, const std::function<void()>& tick)
{
    auto next_tick = Clock::now() + std::chrono::milliseconds(500);
    std::unique_lock<std::mutex> lock(mutex_);
    // The end is fixed once from first_, which holds the construction time until a frame arrives.
    // With 10 seconds asked and a first frame 2 s ago, 8 s remain.
    const auto end = first_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        // A failed write ends the recording at once: the rest would be lost.
        if (interrupted || write_failed_ || all_at_limit(channels)) break;
        auto now = Clock::now();
        if (seconds > 0 && now >= end) break;
        if (now >= next_tick) {
            // tick may call getters such as stats(), which lock the same non-recursive mutex;
            // frames can also be handled meanwhile.
            lock.unlock();
            if (tick) tick();
            lock.lock();
            next_tick = now + std::chrono::milliseconds(500);
        }
        changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    lock.unlock();
    if (tick) tick();
}

StreamStats StreamMonitor::stats(int32_t channel) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = stats_.find(channel);
    return it == stats_.end() ? StreamStats{} : it->second;
}

double StreamMonitor::seconds() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!have_first_) return 0.0;
    bool limited = limit_ > 0;
    for (const auto& [channel, stats] : stats_) limited = limited && stats.frames() >= limit_;
    return since(first_, limited ? last_ : Clock::now());
}

PayloadFigures StreamMonitor::payloads(int32_t channel) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = payloads_.find(channel);
    return it == payloads_.end() ? PayloadFigures{} : it->second;
}

uint64_t StreamMonitor::undecodable_past_limit(int32_t channel) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = undecodable_past_limit_.find(channel);
    return it == undecodable_past_limit_.end() ? 0 : it->second;
}

bool StreamMonitor::recording_failed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return write_failed_;
}

}  // namespace kiv::cli
