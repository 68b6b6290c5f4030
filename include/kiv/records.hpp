// kiv/records.hpp: the records and enumerations of kiv_sdk.h under C++
// names: the configuration and calibration records, the connection states
// and the actions of algorithm_control.
#ifndef KIV_RECORDS_HPP
#define KIV_RECORDS_HPP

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

inline const char* to_string(State state)
{
    switch (state) {
    case State::Connected: return "connected";
    case State::Disconnected: return "disconnected";
    case State::Error: return "error";
    case State::Stopped: return "stopped";
    }
    return "unknown";
}

// Actions of algorithm_control.
enum class Action : int { Disable = 0, Enable = 1, Reboot = 2, Reset = 3 };

}  // namespace kiv

#endif  // KIV_RECORDS_HPP
