/// @file
/// kiv/health.hpp: the counters of a Stream and of a Device at one moment,
/// as Stream::health() and Device::health() give them. Times are
/// steady_clock points; time_point{} means "none yet".
#ifndef KIV_HEALTH_HPP
#define KIV_HEALTH_HPP

#include <kiv/detail/language.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include <kiv/records.hpp>

namespace kiv {

/// A stream's counters at one moment.
struct StreamHealth {
    /// The stream's channel.
    int channel = 0;
    /// Whether the stream is open.
    bool open = false;
    std::uint64_t frames = 0;          ///< frames the library delivered
    std::uint64_t bytes = 0;           ///< their payload bytes
    std::uint64_t dropped = 0;         ///< frames the full queue pushed out
    std::uint64_t handler_errors = 0;  ///< exceptions the handler threw (or copies that failed)
    std::uint64_t undecodable = 0;     ///< frames whose payload did not fit the channel's layout
    std::size_t queued = 0;            ///< frames waiting in the queue
    /// When the last frame arrived.
    std::chrono::steady_clock::time_point last_frame;
};

/// A device's counters at one moment.
struct DeviceHealth {
    State state = State::Disconnected;  ///< the last state reported
    std::uint64_t connections = 0;      ///< times the notification channel connected
    std::uint64_t reconnections = 0;    ///< connections after the first
    std::uint64_t messages = 0;         ///< messages other than heartbeat answers
    std::uint64_t heartbeats = 0;       ///< heartbeat answers
    std::uint64_t handler_errors = 0;   ///< exceptions the state or message handler threw
    /// When the last heartbeat answer arrived.
    std::chrono::steady_clock::time_point last_heartbeat;
    /// When the last other message arrived.
    std::chrono::steady_clock::time_point last_message;
};

}  // namespace kiv

#endif  // KIV_HEALTH_HPP
