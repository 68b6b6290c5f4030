// Records as readable text, so a failed comparison shows every field; and
// the replies no reader can use.
#pragma once

#include <sstream>
#include <string>

#include "kiv_sdk.h"
#include "transport/status.h"

namespace kiv::test {

// A reply without a JSON body, and what every reader answers for it.
struct UnusableReply {
    const char* reply;
    transport::Status status;
};

// Takes the array by reference, so only a 32-byte field fits and its size is known here.
inline std::string field_text(const char (&field)[32])
{
    // Copies all 32 bytes with an explicit length, because a field without a NUL would otherwise
    // be read past its end.
    std::string text(field, sizeof field);
    const size_t end = text.find('\0');
    // The text stops at the first NUL. A full field is shown whole with a mark.
    return "\"" + (end == std::string::npos ? text + "<no NUL>" : text.substr(0, end)) + "\"";
}

// The stream's default of six significant digits applies: 0.5f gives "0.5" and 1 gives "1".
template <size_t N>
std::string floats_text(const float (&values)[N])
{
    std::ostringstream out;
    for (size_t i = 0; i < N; ++i) out << (i ? " " : "") << values[i];
    return out.str();
}

inline std::string record_text(const net_kiv_cfg_network& r)
{
    std::ostringstream out;
    out << field_text(r.ipaddr) << " " << field_text(r.submask) << " " << field_text(r.gateway) << " "
        << field_text(r.macaddr) << " command " << r.commandPort << " heartbeat " << r.heartbeatPort << " udp "
        << r.udpPort;
    return out.str();
}

inline std::string record_text(const net_kiv_cfg_smart& r)
{
    std::ostringstream out;
    out << r.gray_image_enable << " " << r.imu_enable << " " << r.tof_enable << " " << r.tof_deep_image_enable << " "
        << r.tof_amp_image_enable;
    return out.str();
}

inline std::string record_text(const net_kiv_cfg_osd& r)
{
    std::ostringstream out;
    out << "display " << r.display << " x " << r.x << " y " << r.y << " points " << r.dispaly_feature_pots;
    return out.str();
}

inline std::string record_text(const net_kiv_cfg_lens& r)
{
    const float values[8] = {r.focal_length_x,           r.focal_length_y,           r.optical_center_point_x,
                             r.optical_center_point_y,   r.radia_distortion_coef_k1, r.radia_distortion_coef_k2,
                             r.tangential_distortion_p1, r.tangential_distortion_p2};
    return floats_text(values);
}

inline std::string record_text(const net_kiv_cfg_imu_inter& r)
{
    // This order is part of the texts that the tests spell out, so changing it breaks them.
    const float values[4] = {r.acc_n, r.acc_w, r.gyr_n, r.gyr_w};
    return floats_text(values);
}

inline std::string record_text(const net_kiv_cfg_extrinsic& r)
{
    std::string text;
    // Rows are joined as in "1 2 3 4 | 5 6 7 8 | 9 10 11 12", with no bar before the first.
    for (int row = 0; row < 3; ++row) text += (row ? " | " : "") + floats_text(r.matrix[row]);
    return text;
}

}  // namespace kiv::test
