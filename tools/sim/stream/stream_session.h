// One stream connection: after "GET /Stream?Channel=N" the device sends a
// reply head and then frames of that channel, at the channel's rate or, when
// flooding, as fast as the socket takes them, until the host says "Bye",
// closes, or the device stops.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "control/counters.h"
#include "faults/faults.h"
#include "stream/replay.h"
#include "stream/stream_frames.h"

namespace kiv::sim {

// The device's own clock against the host's steady clock, and the delay of
// each frame between its stamp and its sending: device time =
// offset + (1 + drift_ppm / 1e6) * (steady time - boot time).
struct DeviceClock {
    double offset = 0;     // seconds at boot
    double drift_ppm = 0;  // device seconds gained per million steady seconds
    double delay_ms = 0;   // every frame at natural rates waits this long after its stamp
    double jitter_ms = 0;  // plus uniform(0, jitter_ms), in order
};

struct StreamSettings {
    std::array<double, kChannelCount> rates_hz{100, 200, 30, 30, 30};
    size_t flood_size = 0;  // 0: natural frames at the rates above
    StreamShape shape;
    // When set, its channel serves the recorded frames instead, in their
    // recorded rhythm and over again from the start.
    std::shared_ptr<const Replay> replay;
    DeviceClock clock;
};

// What a stream needs of its device.
class StreamEnvironment {
public:
    virtual ~StreamEnvironment() = default;
    virtual bool channel_enabled(int channel) const = 0;  // data switches and algorithm state
    virtual uint32_t tracking_code() const = 0;
    virtual StreamSettings stream_settings() const = 0;
    virtual double uptime_seconds() const = 0;
    // The device time a frame stamped at `when` carries.
    virtual double device_time_at(std::chrono::steady_clock::time_point when) const = 0;
    virtual bool stopping() const = 0;
    virtual Counters& counters() = 0;
    virtual FaultTable& faults() = 0;
};

// Serves the stream on the calling thread; channel is 0 to 4.
void serve_stream(int fd, int channel, StreamEnvironment& env, const std::string& where);

}  // namespace kiv::sim
