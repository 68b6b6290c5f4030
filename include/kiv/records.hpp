// kiv/records.hpp: the records and enumerations of kiv_sdk.h under C++
// names: the configuration and calibration records, the connection states
// and their names (state_name, the one table of them), and the actions of
// algorithm_control.
#ifndef KIV_RECORDS_HPP
#define KIV_RECORDS_HPP

#include <kiv/detail/language.hpp>

#include <cstdint>

#include <kiv_sdk.h>

namespace kiv {

using Network = net_kiv_cfg_network;
using Smart = net_kiv_cfg_smart;
using Osd = net_kiv_cfg_osd;
using Lens = net_kiv_cfg_lens;
using ImuInter = net_kiv_cfg_imu_inter;
using Extrinsic = net_kiv_cfg_extrinsic;

// Connection states as the status callback reports them.
enum class State : std::int32_t {
    Connected = NET_KIV_STATE_CONNECTED,
    Disconnected = NET_KIV_STATE_DISCONNECTED,
    Error = NET_KIV_STATE_ERROR,
    Stopped = NET_KIV_STATE_STOPPED,
};

// The name of a state as kiv, kiv view and the Python package show it;
// "unknown" for a value the library never reports. Takes the raw value too,
// so that a binding can name the integer the status callback handed over.
inline const char* state_name(std::int32_t value)
{
    switch (value) {
    case NET_KIV_STATE_CONNECTED: return "connected";
    case NET_KIV_STATE_DISCONNECTED: return "disconnected";
    case NET_KIV_STATE_ERROR: return "error";
    case NET_KIV_STATE_STOPPED: return "stopped";
    default: return "unknown";
    }
}

inline const char* state_name(State state) { return state_name(static_cast<std::int32_t>(state)); }
inline const char* to_string(State state) { return state_name(state); }

// Actions of algorithm_control.
enum class Action : int { Disable = 0, Enable = 1, Reboot = 2, Reset = 3 };

}  // namespace kiv

#endif  // KIV_RECORDS_HPP
