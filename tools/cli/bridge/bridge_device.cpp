/*
 * Turns the server's on and off requests into open device streams. set_stream() records the wish
 * and queues one job, reconcile() compares the wishes with the streams held and opens or closes
 * one at a time, and on_frame() passes each frame on. The maps and the flag are shared under one
 * mutex, which is free during the slow device calls. serve_to() comes before the first stream,
 * because on_frame() reads the server pointer without the lock.
 */
#include "bridge/bridge_device.h"

#include <optional>
#include <utility>

namespace kiv::cli::bridge {

namespace {

// One reconciling job waits at a time.
constexpr size_t kPendingJobs = 1;

// When the device took the frame, on the host's clock; the receive time
// while the stream's clock model has none.
uint64_t stamp_ns(const kiv::FrameView& frame)
{
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(frame.host_time_unix.time_since_epoch()).count();
    if (ns <= 0)
        ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count();
    return static_cast<uint64_t>(ns);
}

}  // namespace

BridgeDevice::BridgeDevice(kiv::Device& device, kiv::Stream::Handler also)
    : device_(device), also_(std::move(also)), work_(kPendingJobs)
{}

bool BridgeDevice::keep_open(const std::vector<int32_t>& channels, std::string& error)
{
    for (int32_t channel : channels) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Marked before the open, so close() already leaves the channel alone. After a failure
            // the channels opened earlier stay open until close_all().
            kept_.insert(channel);
        }
        if (!open(channel)) {
            error = "the stream of channel " + std::to_string(channel) + " could not be opened";
            return false;
        }
    }
    return true;
}

void BridgeDevice::set_stream(int32_t channel, bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    wanted_[channel] = on;
    if (reconciling_) return;
    // Pushed with the mutex held: the job's first step takes the same mutex, so it cannot clear
    // the flag before this assignment has set it.
    reconciling_ = work_.push([this] { reconcile(); });
}

void BridgeDevice::reconcile()
{
    for (;;) {
        std::optional<std::pair<int32_t, bool>> step;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Channels are taken in key order, one per pass. With 0 wanted on, 1 wanted off and
            // only 1 open, the first pass opens 0 and the second closes 1. A kept channel wanted
            // off is skipped, since close() would ignore it and this loop would pick it forever.
            for (const auto& [channel, on] : wanted_)
                if (on != (streams_.count(channel) > 0) && !(kept_.count(channel) && !on)) {
                    step.emplace(channel, on);
                    break;
                }
            if (!step) {
                // Cleared under the lock of the scan that found nothing, so a later set_stream()
                // queues a new job and no wish falls in between.
                reconciling_ = false;
                return;
            }
        }
        if (!step->second) {
            close(step->first);
        } else if (!open(step->first)) {
            // Said to the clients; tried again when a subscriber comes anew.
            std::lock_guard<std::mutex> lock(mutex_);
            // Left at true, the next pass would choose the same channel again and retry without
            // end.
            wanted_[step->first] = false;
        }
    }
}

bool BridgeDevice::open(int32_t channel)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (streams_.count(channel)) return true;
    }
    kiv::Result<kiv::Stream> stream =
        device_.open_stream(channel, [this](const kiv::FrameView& frame) { on_frame(frame); });
    if (!stream) {
        if (server_)
            server_->announce(2, "the stream of channel " + std::to_string(channel) +
                                     " could not be opened: " + stream.error().message());
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    streams_.emplace(channel, std::move(*stream));
    return true;
}

void BridgeDevice::close(int32_t channel)
{
    // Moved out under the lock and closed after it, so set_stream() on the server's thread does
    // not wait for the device.
    std::optional<kiv::Stream> stream;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = streams_.find(channel);
        if (found == streams_.end() || kept_.count(channel)) return;
        stream.emplace(std::move(found->second));
        streams_.erase(found);
    }
    stream->close();
}

void BridgeDevice::close_all()
{
    // The worker ends before the map is emptied; otherwise a job could still add a stream after
    // the swap.
    work_.stop();
    std::map<int32_t, kiv::Stream> streams;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        streams.swap(streams_);
    }
    for (auto& [channel, stream] : streams) stream.close();
}

void BridgeDevice::on_frame(const kiv::FrameView& frame)
{
    if (also_) also_(frame);
    if (server_) server_->publish(frame.channel, frame.header.frame_info(), frame.payload, stamp_ns(frame));
}

}  // namespace kiv::cli::bridge
