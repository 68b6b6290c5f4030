// A recording shown in the page as if its device were live: its frames go
// into the LiveState at the pace they were recorded, so the page's plots
// and images work as they do for a device; a timeline plays, pauses and
// seeks.
//
// The file is read with the recording reader (recording/reader.h), which
// holds one frame at a time. Opening reads it once through for its length.
// A seek reads from the start again up to the time sought, keeping only the
// latest frame of each channel on the way, and shows those: the frame at a
// time is each channel's last frame received at or before it. Memory stays
// at the reader's bound plus one frame per channel, whatever the file's
// length.
//
// Play, pause and seek only hand over to the playing thread and return; the
// state goes out as "playback" events:
//   playback {"file","duration_ns","position_ns","playing","seeking","frames",
//             "frame": {"channel","sequence","time_ns"} | null, "revision"}
// where "frame" is the last frame shown, every time counts from the
// recording's first frame, and "revision" grows with each change of state
// (play, pause, a seek asked for and done, the end), so that a page can tell
// an older status (a reply overtaken by an event) from a newer one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "live_state.h"
#include "recording/reader.h"

namespace kiv::cli::view {

class Playback {
public:
    Playback() = default;
    ~Playback() { stop(); }
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    // Reads the file through once; false with `error` set when it cannot be
    // read or is damaged.
    bool open(const std::string& path, std::string& error);
    // Known after open().
    const std::vector<int32_t>& channels() const { return channels_; }
    const recording::Metadata& metadata() const { return metadata_; }

    // Shows the first frames and starts the playing thread, paused.
    void start(LiveState& live, EventFeed& feed);
    void stop();

    void play();
    void pause();
    // To `time_ns` from the first frame (past the end: the end).
    void seek(uint64_t time_ns);
    json status() const;
    // Sends the status to the pages (also done at each change).
    void publish() const;

private:
    struct Shown {
        int32_t channel;
        uint32_t sequence;
        uint64_t time_ns;
    };

    void run();
    // Reads from the start to `time_ns` and shows each channel's frame
    // there; on the playing thread, without the lock.
    void seek_now(uint64_t time_ns);
    void show(const recording::Frame& frame);
    bool read_next(std::string& error);
    uint64_t position_locked() const;
    // The frame's time on the timeline.
    uint64_t since_first(const recording::Frame& frame) const;
    json status_locked() const;

    std::string path_, name_;
    std::vector<int32_t> channels_;
    recording::Metadata metadata_;
    uint64_t first_ns_ = 0;  // the first frame's receive_ns
    uint64_t duration_ns_ = 0;
    uint64_t frame_count_ = 0;

    LiveState* live_ = nullptr;
    EventFeed* feed_ = nullptr;
    // The playing thread's alone.
    std::unique_ptr<recording::Reader> reader_;
    recording::Frame next_;
    bool have_next_ = false;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool playing_ = false;
    bool seeking_ = false;
    std::optional<uint64_t> seek_to_;
    // While playing, the position is anchor_ns_ plus the time since anchored_.
    uint64_t anchor_ns_ = 0;
    std::chrono::steady_clock::time_point anchored_;
    std::optional<Shown> shown_;
    uint64_t revision_ = 0;
    std::thread thread_;
};

}  // namespace kiv::cli::view
