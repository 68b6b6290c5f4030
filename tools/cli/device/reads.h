// The typed reads of the device, each as a name and a function that fills a
// JSON value, so info, get and calib share one table.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <kiv/kiv.hpp>

#include "device/records.h"

namespace kiv::cli {

struct DeviceRead {
    std::string name;
    std::function<kiv::Result<void>(const kiv::Device&, json&)> read;
};

DeviceRead settings_read(const std::string& record);  // network, smart, osd
std::vector<DeviceRead> settings_reads();
std::vector<DeviceRead> calibration_reads(const std::vector<int>& cameras);
DeviceRead calibration_read(const std::string& record, int camera);  // lens, imu, cam2imu, ...

}  // namespace kiv::cli
