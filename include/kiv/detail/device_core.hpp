// kiv/detail/device_core.hpp: the shared state of one login: the host's
// handlers, the health counters, the open streams, and the order in which
// closing stops the streams and then logs out. A kiv::Device and its
// Streams share it; the library's threads reach it through the trampolines.
#ifndef KIV_DETAIL_DEVICE_CORE_HPP
#define KIV_DETAIL_DEVICE_CORE_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <kiv/detail/clock.hpp>
#include <kiv/detail/counter.hpp>
#include <kiv/detail/exceptions.hpp>
#include <kiv/detail/heartbeat.hpp>
#include <kiv/detail/side_by_side.hpp>
#include <kiv/detail/slot_table.hpp>
#include <kiv/detail/stream_core.hpp>
#include <kiv/library.hpp>
#include <kiv/limits.hpp>
#include <kiv/records.hpp>
#include <kiv_sdk.h>

namespace kiv {
namespace detail {

struct DeviceCore {
    using StateHandler = std::function<void(State)>;
    using MessageHandler = std::function<void(std::string_view)>;

    DeviceCore(std::string address, int command_port, StateHandler state_handler, MessageHandler message_handler)
        : ip(std::move(address)),
          port(command_port),
          on_state(std::move(state_handler)),
          on_message(std::move(message_handler))
    {}

    Library library;
    const std::string ip;
    const int port;
    const StateHandler on_state;
    const MessageHandler on_message;
    net_kiv_handle* handle = nullptr;  // set once login returned, cleared by close

    std::atomic<std::int32_t> state{NET_KIV_STATE_DISCONNECTED};
    std::atomic<std::uint64_t> connections{0};
    std::atomic<std::uint64_t> messages{0};
    std::atomic<std::uint64_t> heartbeats{0};
    std::atomic<std::uint64_t> handler_errors{0};
    std::atomic<std::int64_t> last_heartbeat_ns{0};
    std::atomic<std::int64_t> last_message_ns{0};

    // Open streams; `closed` and the table's owners under streams_mutex.
    std::mutex streams_mutex;
    bool closed = false;
    SlotTable<StreamCore, kMaxStreamsPerDevice> slots;

    // On the notification thread.
    void on_status(int32_t value)
    {
        if (value == NET_KIV_STATE_CONNECTED) bump(connections);
        state.store(value);
        if (on_state && !call_guarded([&] { on_state(static_cast<State>(value)); })) bump(handler_errors);
    }

    // On the notification thread.
    void on_text(std::string_view text)
    {
        if (is_heartbeat_answer(text)) {
            bump(heartbeats);
            last_heartbeat_ns.store(now_ns(), std::memory_order_relaxed);
        } else {
            bump(messages);
            last_message_ns.store(now_ns(), std::memory_order_relaxed);
        }
        if (on_message && !call_guarded([&] { on_message(text); })) bump(handler_errors);
    }

    // On the stream thread.
    void on_frame(int32_t channel, const net_kiv_frame_info& info, const unsigned char* payload)
    {
        if (StreamCore* core = slots.find(channel)) core->deliver(channel, info, payload);
    }

    // With streams_mutex held; after it, no frame reaches the stream's core.
    void stop_stream(std::size_t slot)
    {
        std::shared_ptr<StreamCore> core = slots.release(slot);
        if (!core) return;
        net_kiv_stream_disconnect(core->native);
        core->native = nullptr;
        slots.withdraw(slot);
        core->mark_closed();
    }

    void stop_stream(const StreamCore* core)
    {
        for (std::size_t i = 0; i < kMaxStreamsPerDevice; ++i)
            if (slots.owner(i) == core) stop_stream(i);
    }

    // With streams_mutex held. Each stop waits for its stream's thread, so
    // the streams are stopped side by side.
    void stop_all_streams()
    {
        run_side_by_side(
            kMaxStreamsPerDevice, [this](std::size_t i) { return slots.owner(i) != nullptr; },
            [this](std::size_t i) { stop_stream(i); });
    }

    // Stops every stream, then logs out; the last state is Stopped.
    void close()
    {
        net_kiv_handle* ending = nullptr;
        {
            std::lock_guard<std::mutex> lock(streams_mutex);
            if (closed) return;
            closed = true;
            stop_all_streams();
            ending = handle;
            handle = nullptr;
        }
        if (ending) net_kiv_logout(ending);
    }
};

}  // namespace detail
}  // namespace kiv

#endif  // KIV_DETAIL_DEVICE_CORE_HPP
