// Watches the frames of one or more streams of a session: figures per
// channel, an optional recording, and a wait for a number of frames.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "recording.h"
#include "session.h"
#include "stream_stats.h"

namespace kiv::cli {

class StreamMonitor {
public:
    explicit StreamMonitor(Session& session);
    // Records the frames of `channel` into `path`; false when it cannot be written.
    bool record(const std::string& path, int32_t channel);
    // Restarts the clock of rates and receive times: call when the streams open.
    void start();
    // Waits until `frames` frames arrived in all (0: no frame limit), the time
    // is up (0: no time limit) or the tool is interrupted. Calls `tick` every
    // half second.
    void wait(uint64_t frames, double seconds, const std::function<void()>& tick);

    // Closes the recording once the streams are disconnected: the last
    // buffered frames reach the file only now, and may fail to.
    void finish_recording();

    StreamStats stats(int32_t channel) const;
    double seconds() const;
    bool recording_failed() const;

private:
    void on_frame(int32_t channel, const net_kiv_frame_info& info, const unsigned char* payload);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int32_t, StreamStats> stats_;
    uint64_t total_frames_ = 0;
    RecordingWriter writer_;
    int32_t recorded_channel_ = -1;
    bool write_failed_ = false;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace kiv::cli
