/*
 * Plays a recorded file into LiveState as if its frames were arriving from a device. open() reads
 * the file through once for its frame count, length and channels; start() shows the beginning and
 * starts the thread that runs run(). play(), pause() and seek() only change fields under mutex_
 * and wake that thread, which alone reads the file from then on. The position is an anchor in the
 * recording plus the clock time since it was set, so it advances without being updated. The order
 * is open(), start(), then stop(), which joins the thread.
 */
#include "playback.h"

#include <algorithm>
#include <map>

namespace kiv::cli::view {

namespace {

using Clock = std::chrono::steady_clock;

std::string file_name(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool Playback::open(const std::string& path, std::string& error)
{
    path_ = path;
    name_ = file_name(path);
    std::unique_ptr<recording::Reader> reader = recording::open_recording(path, error);
    if (!reader) return false;
    recording::Frame frame;
    uint64_t last_ns = 0;
    // next() returns false both at the end and on an error, so error decides after the loop. The
    // maximum is kept in case a frame's time is earlier than one before it.
    while (reader->next(frame, error)) {
        // A .kivrec file counts from the recording's start, MCAP from its
        // first frame: the timeline starts at the first frame either way.
        if (frame_count_++ == 0) first_ns_ = frame.receive_ns;
        last_ns = std::max(last_ns, frame.receive_ns);
    }
    duration_ns_ = last_ns > first_ns_ ? last_ns - first_ns_ : 0;
    if (!error.empty()) return false;
    // Channels declared after the first frame are known only now.
    channels_ = reader->channels();
    metadata_ = reader->metadata();
    return true;
}

void Playback::start(LiveState& live, EventFeed& feed)
{
    live_ = &live;
    feed_ = &feed;
    seek_now(0);
    thread_ = std::thread([this] { run(); });
}

void Playback::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so run() cannot find it false and then begin to wait after the
        // wake-up has passed.
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Playback::play()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (playing_) return;
        // Play at the end starts again from the beginning.
        if (!seek_to_ && anchor_ns_ >= duration_ns_) {
            seek_to_ = 0;
            seeking_ = true;
        }
        playing_ = true;
        anchored_ = Clock::now();
        ++revision_;
    }
    changed_.notify_all();
}

void Playback::pause()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!playing_) return;
        // Must come before playing_ is cleared: afterwards position_locked() would return the old
        // anchor and the time played since would be lost.
        anchor_ns_ = position_locked();
        playing_ = false;
        ++revision_;
    }
    changed_.notify_all();
}

void Playback::seek(uint64_t time_ns)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seek_to_ = std::min(time_ns, duration_ns_);
        seeking_ = true;
        ++revision_;
    }
    changed_.notify_all();
}

uint64_t Playback::position_locked() const
{
    if (!playing_) return anchor_ns_;
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - anchored_).count();
    // An anchor of 10 s set 3 s ago gives 13 s, capped at the duration.
    return std::min(duration_ns_, anchor_ns_ + static_cast<uint64_t>(since));
}

json Playback::status_locked() const
{
    json frame = shown_
                     ? json{{"channel", shown_->channel}, {"sequence", shown_->sequence}, {"time_ns", shown_->time_ns}}
                     : json(nullptr);
    return {{"file", name_},
            {"duration_ns", duration_ns_},
            {"position_ns", position_locked()},
            {"playing", playing_},
            {"seeking", seeking_},
            {"frames", frame_count_},
            {"frame", std::move(frame)},
            {"revision", revision_}};
}

json Playback::status() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return status_locked();
}

// The caller must not hold mutex_, since status() locks it and std::mutex is not recursive.
void Playback::publish() const
{
    if (!feed_) return;
    feed_->publish("playback", status().dump());
}

void Playback::show(const recording::Frame& frame)
{
    const LiveChannel* channel = live_->channel(frame.channel);
    if (!channel) return;
    kiv::FrameView view;
    view.channel = frame.channel;
    view.header = kiv::FrameHeader::from(frame.info);
    view.payload = frame.payload.data();
    view.size = frame.payload.size();
    view.received = Clock::now();
    view.layout = &channel->layout();
    live_->on_frame(view);
    std::lock_guard<std::mutex> lock(mutex_);
    shown_ = Shown{frame.channel, frame.info.value0, since_first(frame)};
}

uint64_t Playback::since_first(const recording::Frame& frame) const
{
    return frame.receive_ns > first_ns_ ? frame.receive_ns - first_ns_ : 0;
}

bool Playback::read_next(std::string& error)
{
    have_next_ = reader_ && reader_->next(next_, error);
    return have_next_;
}

// The file is opened anew and read from its first frame, so a seek backwards works like one
// forwards, and a later target takes longer. With channel 1 at 0, 5 and 8 s and channel 2 at 3 s,
// a seek to 6 s shows channel 2's frame of 3 s, then channel 1's of 5 s, and leaves the one of 8 s
// in next_ for run().
void Playback::seek_now(uint64_t time_ns)
{
    std::string error;
    reader_ = recording::open_recording(path_, error);
    // Each channel's latest frame up to the time, in the order received.
    std::map<int32_t, recording::Frame> latest;
    while (read_next(error) && since_first(next_) <= time_ns) latest[next_.channel] = std::move(next_);
    if (!error.empty()) live_->on_problem("playback: " + error);
    std::vector<const recording::Frame*> order;
    for (const auto& [channel, frame] : latest) order.push_back(&frame);
    std::sort(order.begin(), order.end(),
              [](const recording::Frame* a, const recording::Frame* b) { return a->receive_ns < b->receive_ns; });
    // Comes before the frames are shown, so their poses belong to a new run and are not joined to
    // those from before the jump.
    live_->restart_channels();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shown_.reset();
    }
    for (const recording::Frame* frame : order) show(*frame);
    std::lock_guard<std::mutex> lock(mutex_);
    // The anchor is set last, so the time spent reading the file does not count as played.
    anchor_ns_ = time_ns;
    anchored_ = Clock::now();
}

void Playback::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (seek_to_) {
            const uint64_t to = *seek_to_;
            seek_to_.reset();
            lock.unlock();
            seek_now(to);
            lock.lock();
            // Another seek may have come meanwhile; the last one wins.
            seeking_ = seek_to_.has_value();
            ++revision_;
            lock.unlock();
            publish();
            lock.lock();
            continue;
        }
        if (!playing_) {
            changed_.wait(lock);
            continue;
        }
        if (!have_next_) {
            // The end: the timeline stops there.
            anchor_ns_ = duration_ns_;
            playing_ = false;
            ++revision_;
            lock.unlock();
            publish();
            lock.lock();
            continue;
        }
        const uint64_t position = position_locked();
        const uint64_t due = since_first(next_);
        // At 100 ms with the next frame due at 130 ms the wait is 30 ms; a pause, seek or stop
        // ends it early and the loop looks at everything again.
        if (due > position) {
            changed_.wait_for(lock, std::chrono::nanoseconds(due - position));
            continue;
        }
        lock.unlock();
        std::string error;
        // Shows what was due at the position taken above, with the lock released because show()
        // takes it; a pause or seek is noticed after this batch.
        while (have_next_ && since_first(next_) <= position) {
            show(next_);
            if (!read_next(error) && !error.empty()) live_->on_problem("playback: " + error);
        }
        lock.lock();
    }
}

}  // namespace kiv::cli::view
