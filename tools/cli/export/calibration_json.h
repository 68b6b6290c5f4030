// The device's calibration as a recording keeps it: the metadata record
// kiv.calibration, one JSON text per record read at the start of the
// recording (lens0, lens1, imu, cam2imu, imu2cam, tof2imu, imu2tof, those
// the device answered), each the JSON of `kiv --json calib`.
#pragma once

#include <optional>
#include <string>

#include "device/records.h"
#include "recording/format.h"

namespace kiv::cli {

constexpr const char* kCalibrationRecord = "kiv.calibration";

// The records as one JSON object by name; none when the recording holds no
// calibration (a .kivrec one never does). False with `error` set when a
// stored record is not JSON.
bool recorded_calibration(const recording::Metadata& metadata, std::optional<json>& calibration, std::string& error);

// Writes `calibration` to `path` and sets `written` to it; writes nothing
// when there is none. False with `error` set when the file cannot be written.
bool write_calibration(const std::string& path, const std::optional<json>& calibration,
                       std::optional<std::string>& written, std::string& error);

}  // namespace kiv::cli
