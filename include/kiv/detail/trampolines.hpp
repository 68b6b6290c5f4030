// kiv/detail/trampolines.hpp: the library's callbacks (stdcall on 32-bit
// Windows), which hand each event to the DeviceCore that logged in, so
// that host handlers can be lambdas or any callable.
#ifndef KIV_DETAIL_TRAMPOLINES_HPP
#define KIV_DETAIL_TRAMPOLINES_HPP

#include <cstdint>
#include <string_view>

#include <kiv/detail/device_core.hpp>
#include <kiv_sdk.h>

namespace kiv {
namespace detail {

// user_data is the DeviceCore given to net_kiv_login.
inline void KIV_CALL status_trampoline(int32_t value, void* user_data)
{
    static_cast<DeviceCore*>(user_data)->on_status(value);
}

inline void KIV_CALL message_trampoline(const char* text, uint32_t length, void* user_data)
{
    static_cast<DeviceCore*>(user_data)->on_text(std::string_view(text, length));
}

inline void KIV_CALL frame_trampoline(int32_t channel, const net_kiv_frame_info* info, const unsigned char* payload,
                                      void* user_data)
{
    static_cast<DeviceCore*>(user_data)->on_frame(channel, *info, payload);
}

}  // namespace detail
}  // namespace kiv

#endif  // KIV_DETAIL_TRAMPOLINES_HPP
