// kiv/stream.hpp: kiv::Stream, one open channel of a Device, delivering its
// frames either to a handler on the stream's thread or into a queue that
// next() reads.
#ifndef KIV_STREAM_HPP
#define KIV_STREAM_HPP

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <kiv/detail/clock.hpp>
#include <kiv/detail/device_core.hpp>
#include <kiv/detail/export_result.hpp>
#include <kiv/detail/stream_core.hpp>
#include <kiv/frame.hpp>
#include <kiv/health.hpp>
#include <kiv/layout.hpp>
#include <kiv/result.hpp>

namespace kiv {

class Device;

// One open channel of a Device. Made by Device::open_stream; closed by its
// destructor, by close(), or by the Device's close or destruction (a Stream
// that outlives its Device is closed and says so). Move-only.
class Stream {
public:
    using Handler = std::function<void(const FrameView&)>;

    Stream(Stream&&) noexcept = default;
    Stream& operator=(Stream&& other) noexcept
    {
        if (this != &other) {
            close();
            device_ = std::move(other.device_);
            core_ = std::move(other.core_);
        }
        return *this;
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { close(); }

    int channel() const { return core_ ? core_->channel : -1; }
    // What the channel's payload holds, as the Device's layout says; null
    // when moved from.
    const ChannelLayout* layout() const { return core_ ? core_->layout.get() : nullptr; }
    bool is_open() const { return core_ && core_->open.load(); }

    // Stops the stream and waits for its thread (a few seconds at most);
    // queued frames stay available to next().
    void close()
    {
        if (!core_ || !device_) return;
        std::lock_guard<std::mutex> lock(device_->streams_mutex);
        device_->stop_stream(core_.get());
    }

    // The oldest queued frame; waits up to `timeout` for one. Errors:
    // Timeout, Closed (closed and nothing left queued), NoQueue.
    Result<Frame> next(std::chrono::milliseconds timeout)
    {
        if (!core_) return detail::make_error(Errc::Closed, 0, "kiv::Stream::next", "moved from");
        if (core_->handler) return detail::make_error(Errc::NoQueue, 0, "kiv::Stream::next");
        detail::StreamCore& core = *core_;
        std::unique_lock<std::mutex> lock(core.queue_mutex);
        if (core.queue.empty() && core.open.load()) {
            ++core.waiters;
            core.queue_changed.wait_for(lock, timeout, [&] { return !core.queue.empty() || !core.open.load(); });
            --core.waiters;
        }
        if (core.queue.empty()) {
            if (!core.open.load()) return detail::make_error(Errc::Closed, 0, "kiv::Stream::next");
            return detail::make_error(Errc::Timeout, 0, "kiv::Stream::next");
        }
        Result<Frame> frame(std::move(core.queue.front()));
        core.queue.pop_front();
        return frame;
    }

    StreamHealth health() const
    {
        StreamHealth h;
        if (!core_) return h;
        h.channel = core_->channel;
        h.open = core_->open.load();
        h.frames = core_->frames.load(std::memory_order_relaxed);
        h.bytes = core_->bytes.load(std::memory_order_relaxed);
        h.dropped = core_->dropped.load(std::memory_order_relaxed);
        h.handler_errors = core_->handler_errors.load(std::memory_order_relaxed);
        h.undecodable = core_->undecodable.load(std::memory_order_relaxed);
        h.last_frame = detail::to_time(core_->last_frame_ns.load(std::memory_order_relaxed));
        if (!core_->handler) {
            std::lock_guard<std::mutex> lock(core_->queue_mutex);
            h.queued = core_->queue.size();
        }
        return h;
    }

private:
    friend class Device;
    Stream(std::shared_ptr<detail::DeviceCore> device, std::shared_ptr<detail::StreamCore> core)
        : device_(std::move(device)), core_(std::move(core))
    {}

    std::shared_ptr<detail::DeviceCore> device_;
    std::shared_ptr<detail::StreamCore> core_;
};

}  // namespace kiv

#endif  // KIV_STREAM_HPP
