// The command exports: key frames, relocation, algorithm control, system
// reboot and shutdown. Each is one PUT whose reply status is the answer.
#include <string>

#include "device/export_result.h"
#include "device/request_builders.h"
#include "kiv_sdk.h"

using namespace kiv::device;

// The builder already has the shape command_export calls, text in and status out, so it is passed
// without a lambda. A 200 reply returns 1, a 404 returns 404.
extern "C" KIV_API int KIV_CALL net_kiv_add_key_frame(net_kiv_handle* handle)
{
    return command_export(handle, build_add_key_frame_request);
}

extern "C" KIV_API int KIV_CALL net_kiv_save_key_frame(net_kiv_handle* handle)
{
    return command_export(handle, build_save_key_frame_request);
}

extern "C" KIV_API int KIV_CALL net_kiv_relocation(net_kiv_handle* handle, const net_kiv_cfg_extrinsic* matrix)
{
    // The lambda borrows `matrix` by reference; command_export runs it before returning. A null
    // matrix stops in the builder and returns 0, even when the handle is null too.
    return command_export(handle, [&](std::string& request) { return build_relocation_request(request, matrix); });
}

extern "C" KIV_API int KIV_CALL net_kiv_algorithm_control(net_kiv_handle* handle, int algorithm, int action)
{
    // `algorithm` goes out unchecked, but action 4 returns 0 with nothing sent.
    return command_export(handle,
                          [&](std::string& request) { return build_algorithm_request(request, algorithm, action); });
}

extern "C" KIV_API int KIV_CALL net_kiv_system_reboot(net_kiv_handle* handle)
{
    return command_export(handle, build_system_reboot_request);
}

extern "C" KIV_API int KIV_CALL net_kiv_system_shutdown(net_kiv_handle* handle)
{
    return command_export(handle, build_system_shutdown_request);
}
