// kiv/detail/stream_core.hpp: the shared state of one open stream: its
// counters, and either the host's handler or the queue that next() reads.
// The stream's thread delivers into it; a kiv::Stream and the DeviceCore
// that opened it share it.
#ifndef KIV_DETAIL_STREAM_CORE_HPP
#define KIV_DETAIL_STREAM_CORE_HPP

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <kiv/clock_model.hpp>
#include <kiv/detail/clock.hpp>
#include <kiv/detail/counter.hpp>
#include <kiv/decode.hpp>
#include <kiv/detail/exceptions.hpp>
#include <kiv/detail/export_result.hpp>
#include <kiv/frame.hpp>
#include <kiv/layout.hpp>
#include <kiv_sdk.h>

namespace kiv {
namespace detail {

struct StreamCore {
    using Handler = std::function<void(const FrameView&)>;

    StreamCore(int ch, Handler fn, std::size_t cap, std::shared_ptr<const ChannelLayout> channel_layout)
        : channel(ch), handler(std::move(fn)), capacity(cap ? cap : 1), layout(std::move(channel_layout))
    {}

    const int channel;
    const Handler handler;  // empty: the queue takes the frames
    const std::size_t capacity;
    const std::shared_ptr<const ChannelLayout> layout;  // never null

    // Owned by DeviceCore's streams mutex.
    net_kiv_stream* native = nullptr;

    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> handler_errors{0};
    std::atomic<std::uint64_t> undecodable{0};
    std::atomic<std::int64_t> last_frame_ns{0};
    std::atomic<bool> open{true};

    // The stream thread's alone: deliver() is its only user.
    ClockModel clock_model;

    std::mutex queue_mutex;
    std::condition_variable queue_changed;
    std::deque<Frame> queue;
    std::vector<std::uint8_t> spare;  // payload storage of a dropped or recycled frame
    int waiters = 0;                  // next() calls waiting for a frame

    // The batch consumer's frames (next_batched): taken from the queue under
    // one lock and handed out one by one. The last `lent` of them still count
    // as queued, and a full queue pushes out the oldest of those first, so
    // that what is delivered and dropped is what it would be had they stayed
    // in the queue. `batch` is that consumer's alone (its calls are
    // serialised); `lent` is lowered by either side, raised by the consumer
    // under queue_mutex.
    std::deque<Frame> batch;
    std::atomic<std::size_t> lent{0};

    // On the stream thread, one frame at a time.
    void deliver(int32_t ch, const net_kiv_frame_info& info, const unsigned char* payload)
    {
        const std::int64_t now = now_ns();
        const FrameHeader header = FrameHeader::from(info);
        bump(frames);
        bump(bytes, info.length);
        last_frame_ns.store(now, std::memory_order_relaxed);
        const FrameTimes times = stamp_times(header.value1, to_time(now));
        count_misfit(header);
        if (handler) {
            FrameView view;
            view.channel = ch;
            view.header = header;
            view.payload = payload;
            view.size = info.length;
            view.received = times.received;
            view.host_time = times.host_time;
            view.host_time_unix = times.host_time_unix;
            view.layout = layout.get();
            if (!call_guarded([&] { handler(view); })) bump(handler_errors);
            return;
        }
        enqueue(ch, header, payload, times);
    }

    struct FrameTimes {
        Clock::time_point received;
        Clock::time_point host_time;
        std::chrono::system_clock::time_point host_time_unix;
    };

    FrameTimes stamp_times(double device_time, Clock::time_point received)
    {
        const Clock::time_point host_time = clock_model.observe(device_time, received);
        return FrameTimes{received, host_time, to_unix_time(host_time)};
    }

    void enqueue(int32_t ch, const FrameHeader& header, const unsigned char* payload, const FrameTimes& times)
    {
        Frame frame;
        frame.channel = ch;
        frame.header = header;
        frame.received = times.received;
        frame.host_time = times.host_time;
        frame.host_time_unix = times.host_time_unix;
        frame.layout = layout;
        {
            std::lock_guard<std::mutex> lock(queue_mutex);
            frame.payload.swap(spare);
        }
        // The copy runs outside the lock, so next() never waits for it.
        const bool copied = call_guarded([&] { frame.payload.assign(payload, payload + header.length); });
        if (!copied) {
            bump(handler_errors);
            return;
        }
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(queue_mutex);
            make_room();
            queue.push_back(std::move(frame));
            wake = waiters > 0;
        }
        // Only a waiting next() needs the wake-up; a busy consumer costs none.
        if (wake) queue_changed.notify_one();
    }

    // Under queue_mutex: a full queue pushes out its oldest frame, which is
    // a lent one while the batch consumer holds any.
    void make_room()
    {
        std::size_t held = lent.load();
        for (;;) {
            if (queue.size() + held < capacity) return;
            if (held == 0) {
                spare.swap(queue.front().payload);
                queue.pop_front();
                break;
            }
            if (lent.compare_exchange_weak(held, held - 1)) break;
        }
        dropped.fetch_add(1, std::memory_order_relaxed);
    }

    // The oldest queued frame; waits up to `timeout` for one. Errors:
    // Timeout, Closed (closed and nothing left queued).
    Result<Frame> next(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(queue_mutex);
        if (queue.empty() && open.load()) {
            ++waiters;
            queue_changed.wait_for(lock, timeout, [&] { return !queue.empty() || !open.load(); });
            --waiters;
        }
        if (queue.empty()) return empty_queue_error("kiv::Stream::next");
        Result<Frame> frame(std::move(queue.front()));
        queue.pop_front();
        return frame;
    }

    // The oldest queued frame, without waiting: from the batch, or else from
    // the queue after moving up to `max_frames` of it (and about 1 MiB of
    // payload at most) into the batch under one lock. Errors as next()'s.
    Result<Frame> next_batched(std::size_t max_frames)
    {
        for (;;) {
            if (std::optional<Frame> frame = take_lent()) return std::move(*frame);
            std::unique_lock<std::mutex> lock(queue_mutex);
            if (queue.empty()) return empty_queue_error("kiv::Stream::next_batched");
            refill_batch(max_frames);
        }
    }

    // Frames waiting: in the queue and lent.
    std::size_t queued()
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        return queue.size() + lent.load();
    }

    // Under queue_mutex, the queue found empty.
    Error empty_queue_error(const char* call) const
    {
        return make_error(open.load() ? Errc::Timeout : Errc::Closed, 0, call);
    }

    // The batch's oldest frame still lent; nullopt (and the batch emptied of
    // what was pushed out) once none is.
    std::optional<Frame> take_lent()
    {
        std::size_t held = lent.load();
        while (held > 0 && !lent.compare_exchange_weak(held, held - 1)) {}
        if (held == 0) {
            batch.clear();
            return std::nullopt;
        }
        // Those before the last `held` were pushed out meanwhile.
        batch.erase(batch.begin(), batch.end() - static_cast<std::ptrdiff_t>(held));
        std::optional<Frame> frame(std::move(batch.front()));
        batch.pop_front();
        return frame;
    }

    // Under queue_mutex, with nothing lent: moves the oldest queued frames
    // into the batch, at least one. The byte bound keeps what a batch holds
    // beyond the queue's capacity small for large frames.
    void refill_batch(std::size_t max_frames)
    {
        constexpr std::size_t max_bytes = std::size_t{1} << 20;
        batch.clear();
        std::size_t payload_bytes = 0;
        while (!queue.empty() && batch.size() < std::max<std::size_t>(max_frames, 1) && payload_bytes < max_bytes) {
            payload_bytes += queue.front().payload.size();
            batch.push_back(std::move(queue.front()));
            queue.pop_front();
        }
        lent.store(batch.size());
    }

    // A frame its layout cannot decode still goes to the host, which may
    // know better; the count tells the layout and the device disagree.
    void count_misfit(const FrameHeader& header)
    {
        if (!fits_layout(*layout, header, header.length)) bump(undecodable);
    }

    void mark_closed()
    {
        {
            std::lock_guard<std::mutex> lock(queue_mutex);
            open.store(false);
        }
        queue_changed.notify_all();
    }
};

}  // namespace detail
}  // namespace kiv

#endif  // KIV_DETAIL_STREAM_CORE_HPP
