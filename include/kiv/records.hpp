/// @file
/// kiv/records.hpp: the records and enumerations of kiv_sdk.h under C++
/// names: the configuration and calibration records, the connection states
/// and their names (state_name, the one table of them), and the actions of
/// algorithm_control.
#ifndef KIV_RECORDS_HPP
#define KIV_RECORDS_HPP

#include <kiv/detail/language.hpp>

#include <cstdint>

#include <kiv_sdk.h>

namespace kiv {

/// The network record, net_kiv_cfg_network.
using Network = net_kiv_cfg_network;
/// The data switches, net_kiv_cfg_smart.
using Smart = net_kiv_cfg_smart;
/// The on-screen display settings, net_kiv_cfg_osd.
using Osd = net_kiv_cfg_osd;
/// A camera's lens calibration, net_kiv_cfg_lens.
using Lens = net_kiv_cfg_lens;
/// The IMU noise terms, net_kiv_cfg_imu_inter.
using ImuInter = net_kiv_cfg_imu_inter;
/// A 3x4 transform, net_kiv_cfg_extrinsic.
using Extrinsic = net_kiv_cfg_extrinsic;

/// Connection states as the status callback reports them.
enum class State : std::int32_t {
    Connected = NET_KIV_STATE_CONNECTED,        ///< the notification channel connected
    Disconnected = NET_KIV_STATE_DISCONNECTED,  ///< the channel was lost
    Error = NET_KIV_STATE_ERROR,                ///< waiting on the channel failed; the library reconnects
    Stopped = NET_KIV_STATE_STOPPED,            ///< the login ended; the last state of a Device
};

/// The name of a state as kiv, kiv view and the Python package show it;
/// "unknown" for a value the library never reports. Takes the raw value too,
/// so that a binding can name the integer the status callback handed over.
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

/// The name of a State, as state_name(std::int32_t).
inline const char* state_name(State state) { return state_name(static_cast<std::int32_t>(state)); }
/// state_name(state).
inline const char* to_string(State state) { return state_name(state); }

/// Actions of algorithm_control.
enum class Action : int {
    Disable = 0,  ///< stop the algorithm
    Enable = 1,   ///< start it
    Reboot = 2,   ///< restart it
    Reset = 3,    ///< reset its state
};

}  // namespace kiv

#endif  // KIV_RECORDS_HPP
