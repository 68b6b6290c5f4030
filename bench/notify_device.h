// A loopback device for the notification benchmark, run in a child process so
// that its work never counts as the library's CPU time. Two devices share it:
// the quiet one answers heartbeats and nothing else; the talking one also sends
// every connection a frame every 20 ms that carries its send time.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace kiv::bench {

struct NotifyDevicePorts {
    uint16_t quiet_command = 0;
    uint16_t talking_command = 0;
};

// The talking device's frame body: {"Event":"Tick","Seq":N,"SentNs":T}, T on
// the monotonic clock that both processes share.
constexpr char kSentNsMember[] = "\"SentNs\":";
constexpr int32_t kTalkingPeriodMs = 20;

class NotifyDevice {
public:
    // Forks the device; call before the process starts any thread.
    NotifyDevice();
    // Ends the child and waits for it.
    ~NotifyDevice();
    NotifyDevice(const NotifyDevice&) = delete;
    NotifyDevice& operator=(const NotifyDevice&) = delete;

    bool ok() const { return ok_; }
    const NotifyDevicePorts& ports() const { return ports_; }

private:
    pid_t child_ = -1;
    int control_ = -1;  // closing it ends the child
    NotifyDevicePorts ports_;
    bool ok_ = false;
};

// Nanoseconds on the monotonic clock.
int64_t monotonic_ns();

}  // namespace kiv::bench
