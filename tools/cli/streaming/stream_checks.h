// What the tool finds out about a stream that gives no frame, and what it
// reads from the device for a recording.
#pragma once

#include <string>

#include <kiv/kiv.hpp>

#include "device/login.h"
#include "record/recorder.h"

namespace kiv::cli {

// When the device's settings switch the channel off: which switch, in words
// ("imu_enable is 0"); empty when it is on, has no switch or the settings
// could not be read.
std::string channel_switched_off(const kiv::Device& device, int32_t channel);

// Asks the device for the stream on a connection of its own and reads the
// status of its reply: the HTTP status, or 0 when no status line came.
int stream_request_status(const Target& target, int32_t channel);

// Hardware status, settings, calibration and the target's layout, for the
// recording's metadata.
DeviceMetadata device_metadata(const Login& login, const Target& target);
// The same for a device logged in elsewhere, with the hardware-status text
// its login delivered.
DeviceMetadata device_metadata(const kiv::Device& device, const std::string& hardware_status, const Target& target);

// The calibration records a typed recording turns into /tf_static and
// camera_info; a record the device does not give is left out.
recording::DeviceCalibration device_calibration(const kiv::Device& device);

// The calibration records a typed recording turns into /tf_static and
// camera_info; a record the device does not give is left out.
recording::DeviceCalibration device_calibration(const kiv::Device& device);

}  // namespace kiv::cli
