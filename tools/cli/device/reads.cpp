/*
 * Builds DeviceRead entries that pair a name with a closure for the read and its JSON conversion;
 * the device is contacted only when the closure is called. The list functions go through the
 * lookup functions, so each getter is bound to its name in one place. An unknown name gives an
 * entry whose function is empty, which a caller must test for before calling it.
 */
#include "device/reads.h"

namespace kiv::cli {

namespace {

// On a failed read the error is passed on and `out` keeps its old value.
template <typename Record>
kiv::Result<void> fill(const kiv::Result<Record>& record, json& out)
{
    if (!record) return record.error();
    out = to_json(*record);
    return {};
}

// Fits getters without arguments only; get_lens needs a camera and has its own lambda.
template <typename Record>
DeviceRead typed(const std::string& name, kiv::Result<Record> (kiv::Device::*getter)() const)
{
    return {name, [getter](const kiv::Device& device, json& out) { return fill((device.*getter)(), out); }};
}

}  // namespace

DeviceRead settings_read(const std::string& record)
{
    if (record == "network") return typed("network", &kiv::Device::get_network);
    if (record == "smart") return typed("smart", &kiv::Device::get_smart);
    if (record == "osd") return typed("osd", &kiv::Device::get_osd);
    return {};
}

std::vector<DeviceRead> settings_reads()
{
    return {settings_read("network"), settings_read("smart"), settings_read("osd")};
}

DeviceRead calibration_read(const std::string& record, int camera)
{
    if (record == "lens")
        return {"lens" + std::to_string(camera),
                [camera](const kiv::Device& device, json& out) { return fill(device.get_lens(camera), out); }};
    if (record == "imu") return typed("imu", &kiv::Device::get_imu_inter);
    if (record == "cam2imu") return typed("cam2imu", &kiv::Device::get_cam2imu);
    if (record == "imu2cam") return typed("imu2cam", &kiv::Device::get_imu2cam);
    if (record == "tof2imu") return typed("tof2imu", &kiv::Device::get_tof2imu);
    if (record == "imu2tof") return typed("imu2tof", &kiv::Device::get_imu2tof);
    return {};
}

std::vector<DeviceRead> calibration_reads(const std::vector<int>& cameras)
{
    std::vector<DeviceRead> reads;
    for (int camera : cameras) reads.push_back(calibration_read("lens", camera));
    // These records do not depend on a camera, so the 0 is ignored.
    for (const char* name : {"imu", "cam2imu", "imu2cam", "tof2imu", "imu2tof"})
        reads.push_back(calibration_read(name, 0));
    return reads;
}

}  // namespace kiv::cli
