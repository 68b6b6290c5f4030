// The typed configuration exports: settings read and written, calibration
// read. A read hands a 200 reply to the record's reader; a write is a
// command whose body is the record.
#include <string>

#include "device/calibration_codec.h"
#include "device/export_result.h"
#include "device/request_builders.h"
#include "device/settings_codec.h"
#include "kiv_sdk.h"

namespace kiv::device {

namespace {

// Passed as the builders' `write` argument, where 0 selects the GET branch and other values the
// PUT branch, so these two must stay in step with build_settings_request.
constexpr int32_t kRead = 0;
constexpr int32_t kWrite = 1;

}  // namespace

}  // namespace kiv::device

using namespace kiv::device;

extern "C" KIV_API int KIV_CALL net_kiv_get_cfg_network(net_kiv_handle* handle, net_kiv_cfg_network* cfg)
{
    // The builder of a read does not look at the record, which may be null.
    return read_export(
        handle, [&](std::string& request) { return build_network_request(request, kRead, cfg); }, network_from_reply,
        cfg);
}

// A null `cfg` ends in MissingRecord before any connection and returns 0. The whole record is
// sent, so a caller changing one setting reads first; a port that came back as -1 because the
// reply lacked it would be written back as -1.
extern "C" KIV_API int KIV_CALL net_kiv_set_cfg_network(net_kiv_handle* handle, const net_kiv_cfg_network* cfg)
{
    return command_export(handle, [&](std::string& request) { return build_network_request(request, kWrite, cfg); });
}

extern "C" KIV_API int KIV_CALL net_kiv_get_cfg_smart(net_kiv_handle* handle, net_kiv_cfg_smart* cfg)
{
    // `cfg` is first touched by smart_from_reply after the exchange, so a null record still costs
    // a round trip: a 200 reply then returns 200 rather than 1.
    return read_export(
        handle, [&](std::string& request) { return build_smart_request(request, kRead, cfg); }, smart_from_reply, cfg);
}

extern "C" KIV_API int KIV_CALL net_kiv_set_cfg_smart(net_kiv_handle* handle, const net_kiv_cfg_smart* cfg)
{
    return command_export(handle, [&](std::string& request) { return build_smart_request(request, kWrite, cfg); });
}

extern "C" KIV_API int KIV_CALL net_kiv_get_cfg_osd(net_kiv_handle* handle, net_kiv_cfg_osd* cfg)
{
    // The reader leaves display, x and y alone when the reply has no DateTime, so the caller's
    // earlier values stay in them although the call returns 1.
    return read_export(
        handle, [&](std::string& request) { return build_osd_request(request, kRead, cfg); }, osd_from_reply, cfg);
}

extern "C" KIV_API int KIV_CALL net_kiv_set_cfg_osd(net_kiv_handle* handle, const net_kiv_cfg_osd* cfg)
{
    return command_export(handle, [&](std::string& request) { return build_osd_request(request, kWrite, cfg); });
}

extern "C" KIV_API int KIV_CALL net_kiv_get_cfg_lens(net_kiv_handle* handle, int camera, net_kiv_cfg_lens* cfg)
{
    // `camera` is not range checked here; -1 is requested as "Camera=-1" and the device's status
    // code decides the result.
    return read_export(
        handle, [&](std::string& request) { return build_lens_request(request, camera); }, lens_from_reply, cfg);
}

extern "C" KIV_API int KIV_CALL net_kiv_get_cfg_imu_inter(net_kiv_handle* handle, net_kiv_cfg_imu_inter* cfg)
{
    return read_export(handle, build_imu_inter_request, imu_inter_from_reply, cfg);
}

extern "C" KIV_API int KIV_CALL net_kiv_get_cfg_cam2imu(net_kiv_handle* handle, net_kiv_cfg_extrinsic* cfg)
{
    // The four transform reads differ in path only and share one reader. A 200 reply with, say, 9
    // entries is WrongShape and returns 200, so only 1 means the matrix was filled.
    return read_export(handle, build_cam2imu_request, extrinsic_from_reply, cfg);
}

extern "C" KIV_API int KIV_CALL net_kiv_get_cfg_imu2cam(net_kiv_handle* handle, net_kiv_cfg_extrinsic* cfg)
{
    return read_export(handle, build_imu2cam_request, extrinsic_from_reply, cfg);
}

extern "C" KIV_API int KIV_CALL net_kiv_get_cfg_tof2imu(net_kiv_handle* handle, net_kiv_cfg_extrinsic* cfg)
{
    return read_export(handle, build_tof2imu_request, extrinsic_from_reply, cfg);
}

extern "C" KIV_API int KIV_CALL net_kiv_get_cfg_imu2tof(net_kiv_handle* handle, net_kiv_cfg_extrinsic* cfg)
{
    return read_export(handle, build_imu2tof_request, extrinsic_from_reply, cfg);
}
