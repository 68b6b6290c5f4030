/*
 * Collects frames that the session delivers through a callback while another thread may wait for
 * them or read the figures. on_frame() updates the statistics, the total and the recording under
 * mutex_, then wakes wait(). Call record() and start() before frames are expected, and
 * finish_recording() before trusting recording_failed().
 */
#include "stream_monitor.h"

#include "commands.h"

namespace kiv::cli {

StreamMonitor::StreamMonitor(Session& session) : start_(std::chrono::steady_clock::now())
{
    // The callback keeps a bare pointer to this monitor, which must outlive the last frame
    // delivered through it.
    session.on_frame([this](int32_t channel, const net_kiv_frame_info& info, const unsigned char* payload) {
        on_frame(channel, info, payload);
    });
}

bool StreamMonitor::record(const std::string& path, int32_t channel)
{
    std::lock_guard<std::mutex> lock(mutex_);
    recorded_channel_ = channel;
    return writer_.open(path, channel);
}

void StreamMonitor::start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    start_ = std::chrono::steady_clock::now();
}

void StreamMonitor::on_frame(int32_t channel, const net_kiv_frame_info& info, const unsigned char* payload)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    stats_[channel].add(info, payload, std::chrono::duration<double>(now - start_).count());
    ++total_frames_;
    if (channel == recorded_channel_ && !write_failed_) {
        auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_).count();
        // The first failure is kept and ends the writing, while the statistics go on counting.
        write_failed_ = !writer_.write(static_cast<uint64_t>(since), info, payload);
    }
    changed_.notify_all();
}

void StreamMonitor::wait(uint64_t frames, double seconds, const std::function<void()>& tick)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(seconds));
    auto next_tick = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (interrupted || (frames > 0 && total_frames_ >= frames)) break;
        auto now = std::chrono::steady_clock::now();
        if (seconds > 0 && now >= end) break;
        if (now >= next_tick) {
            // tick runs unlocked because it may call stats() or seconds(), which take the same
            // non-recursive mutex.
            lock.unlock();
            if (tick) tick();
            lock.lock();
            next_tick = now + std::chrono::milliseconds(500);
        }
        // The 50 ms limit makes the loop look at the interrupt flag, the deadline and the tick
        // even when no frame arrives.
        changed_.wait_for(lock, std::chrono::milliseconds(50));
    }
    lock.unlock();
    // One last tick shows the final figures, however short the wait was.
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
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void StreamMonitor::finish_recording()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared under the lock first, so a late frame is not written to the closed file and reported
    // as a failure.
    recorded_channel_ = -1;
    if (!writer_.close()) write_failed_ = true;
}

bool StreamMonitor::recording_failed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return write_failed_;
}

}  // namespace kiv::cli
