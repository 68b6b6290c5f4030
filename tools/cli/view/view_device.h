// The device as the viewer uses it, on the public C++ layer: one login whose
// states, messages and frames feed the LiveState, the reads the page shows,
// the settings writes and commands it sends, and the streams, open only
// while a page watches.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <kiv/kiv.hpp>

#include "device/login.h"
#include "live_state.h"
#include "record/recorder.h"

namespace kiv::cli::view {

// What a write or command from the page came to: an HTTP status for the
// page (200, 400 for a request the page got wrong, 409 for a network write
// that moves the device and waits for "confirm": true, 422 for a network
// record that would cut the device off, 502 when the device failed) and,
// unless 200, why.
struct Outcome {
    int status = 200;
    std::string error;
    json value;              // a settings record read back after a write
    json details = nullptr;  // more members of the error reply: "field", "confirm", "answers_at"
};

class ViewDevice {
public:
    ViewDevice(LiveState& live, std::vector<int32_t> channels) : live_(live), channels_(std::move(channels)) {}
    ~ViewDevice() { close(); }
    ViewDevice(const ViewDevice&) = delete;
    ViewDevice& operator=(const ViewDevice&) = delete;

    // Logs in to the target, whose layout the streams decode with; false
    // with `error` set when the device gave no reply.
    bool open(const Target& target, std::string& error);
    void close();

    // Hardware status, settings and calibration; what could not be read is
    // named in "problems".
    json read_device();
    // Only the hardware status (temperatures, uptime, activity), which
    // changes while the page is open: {"time", "hardware_status"}.
    json read_hardware_status();
    // The same read-modify-write as `kiv set`: the record is read, the named
    // fields (text or numbers) changed, the record written and read back.
    // A network record is checked (422 naming the field) and one that moves
    // the device (its address or the ports a host connects to) is written
    // only when the fields carry "confirm": true (409 otherwise).
    Outcome write_settings(const std::string& record, const json& fields);
    // add-key-frame, save-key-frame, reboot, or algorithm with
    // {"id": N, "action": "enable|disable|reboot|reset"}.
    Outcome command(const std::string& name, const json& arguments);

    // What a recording keeps about the device (stream_checks.h's metadata).
    DeviceMetadata metadata(const Target& target);
    // What a typed recording turns into /tf_static and camera_info.
    recording::DeviceCalibration calibration();

    // Every frame also goes to `tap` (a recording), on the stream's thread.
    // Set before the streams open.
    void tap_frames(std::function<void(const kiv::FrameView&)> tap) { tap_ = std::move(tap); }

    // Opens the stream of every viewed channel, or closes them all.
    void set_streaming(bool on);
    bool streaming() const;

private:
    std::string hardware_status_text();

    LiveState& live_;
    const std::vector<int32_t> channels_;
    std::optional<kiv::Device> device_;
    mutable std::mutex streams_mutex_;
    std::vector<kiv::Stream> streams_;
    bool streaming_ = false;
    std::string login_status_;  // the hardware-status text delivered during login
    std::function<void(const kiv::FrameView&)> tap_;
};

}  // namespace kiv::cli::view
