// kiv/detail/stream_core.hpp: the shared state of one open stream: its
// counters, and either the host's handler or the queue that next() reads.
// The stream's thread delivers into it; a kiv::Stream and the DeviceCore
// that opened it share it.
#ifndef KIV_DETAIL_STREAM_CORE_HPP
#define KIV_DETAIL_STREAM_CORE_HPP

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <kiv/clock_model.hpp>
#include <kiv/detail/clock.hpp>
#include <kiv/detail/counter.hpp>
#include <kiv/decode.hpp>
#include <kiv/detail/exceptions.hpp>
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
            if (queue.size() >= capacity) {
                spare.swap(queue.front().payload);
                queue.pop_front();
                dropped.fetch_add(1, std::memory_order_relaxed);
            }
            queue.push_back(std::move(frame));
            wake = waiters > 0;
        }
        // Only a waiting next() needs the wake-up; a busy consumer costs none.
        if (wake) queue_changed.notify_one();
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
