#include "device/reads.h"

namespace kiv::cli {

namespace {

template <typename Record, typename Getter>
DeviceRead typed(const std::string& name, Getter getter)
{
    return {name, [getter](net_kiv_handle* handle, json& out) {
                Record record{};
                int result = getter(handle, &record);
                if (result == 1) out = to_json(record);
                return result;
            }};
}

}  // namespace

DeviceRead settings_read(const std::string& record)
{
    if (record == "network") return typed<net_kiv_cfg_network>("network", net_kiv_get_cfg_network);
    if (record == "smart") return typed<net_kiv_cfg_smart>("smart", net_kiv_get_cfg_smart);
    if (record == "osd") return typed<net_kiv_cfg_osd>("osd", net_kiv_get_cfg_osd);
    return {};
}

std::vector<DeviceRead> settings_reads()
{
    return {settings_read("network"), settings_read("smart"), settings_read("osd")};
}

DeviceRead calibration_read(const std::string& record, int camera)
{
    if (record == "lens") {
        return {"lens" + std::to_string(camera), [camera](net_kiv_handle* handle, json& out) {
                    net_kiv_cfg_lens lens{};
                    int result = net_kiv_get_cfg_lens(handle, camera, &lens);
                    if (result == 1) out = to_json(lens);
                    return result;
                }};
    }
    if (record == "imu") return typed<net_kiv_cfg_imu_inter>("imu", net_kiv_get_cfg_imu_inter);
    if (record == "cam2imu") return typed<net_kiv_cfg_extrinsic>("cam2imu", net_kiv_get_cfg_cam2imu);
    if (record == "imu2cam") return typed<net_kiv_cfg_extrinsic>("imu2cam", net_kiv_get_cfg_imu2cam);
    if (record == "tof2imu") return typed<net_kiv_cfg_extrinsic>("tof2imu", net_kiv_get_cfg_tof2imu);
    if (record == "imu2tof") return typed<net_kiv_cfg_extrinsic>("imu2tof", net_kiv_get_cfg_imu2tof);
    return {};
}

std::vector<DeviceRead> calibration_reads(const std::vector<int>& cameras)
{
    std::vector<DeviceRead> reads;
    for (int camera : cameras) reads.push_back(calibration_read("lens", camera));
    for (const char* name : {"imu", "cam2imu", "imu2cam", "tof2imu", "imu2tof"})
        reads.push_back(calibration_read(name, 0));
    return reads;
}

}  // namespace kiv::cli
