// Watches the frames of one or more streams of a login: figures per
// channel, an optional recording, a limit of frames per channel, and waits
// that count from the first frame.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <kiv/kiv.hpp>

#include "record/recorder.h"
#include "streaming/payload_figures.h"
#include "streaming/stream_stats.h"

namespace kiv::cli {

class StreamMonitor {
public:
    StreamMonitor();
    // The handler to open each watched stream with; the monitor must outlive
    // the streams.
    kiv::Stream::Handler handler();
    // Frames of a channel beyond `frames` (0: no limit) are neither counted
    // nor recorded. Call before the streams open.
    void limit(uint64_t frames) { limit_ = frames; }
    // Records every counted frame; the recorder must outlive the streams.
    void record(Recorder* recorder);
    // Restarts the clock of rates and receive times: call when the streams open.
    void start();

    // Waits until a first frame arrived on every one of `channels`, up to
    // `timeout_seconds`; false when one did not (or the tool was interrupted,
    // or a recording write failed).
    bool wait_first_frames(const std::vector<int32_t>& channels, double timeout_seconds);
    // Waits until every channel has its `limit` frames (with a limit), until
    // `seconds` passed since the first frame (0: no time limit), the tool is
    // interrupted or a recording write failed. Calls `tick` every half second
    // and once at the end.
    void wait(const std::vector<int32_t>& channels, double seconds, const std::function<void()>& tick);

    StreamStats stats(int32_t channel) const;
    // The counted frames read with their stream's layout.
    PayloadFigures payloads(int32_t channel) const;
    // Frames past the limit that did not fit their layout: the library
    // counted them, the monitor did not.
    uint64_t undecodable_past_limit(int32_t channel) const;
    // From the first frame to now, or to the last counted frame once every
    // channel reached its limit.
    double seconds() const;
    bool recording_failed() const;

private:
    void on_frame(const kiv::FrameView& frame);
    bool all_at_limit(const std::vector<int32_t>& channels) const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int32_t, StreamStats> stats_;
    std::map<int32_t, PayloadFigures> payloads_;
    std::map<int32_t, uint64_t> undecodable_past_limit_;
    uint64_t limit_ = 0;
    Recorder* recorder_ = nullptr;
    bool write_failed_ = false;
    bool have_first_ = false;
    std::chrono::steady_clock::time_point start_, first_, last_;
};

}  // namespace kiv::cli
