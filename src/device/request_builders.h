// One request builder per device endpoint.
//
// Each appends one complete HTTP/1.0 request to `text` (handed in empty) and
// returns its length. A result of 0 or less means nothing was composed and
// nothing may be sent: -1 for an absent record or matrix or an unknown
// algorithm action, 0 or -1 when the JSON body could not be produced.
// Numbers in paths are sent as given, negative ones included.
#pragma once

#include <cstdint>
#include <string>

#include "kiv_sdk.h"

namespace kiv::device {

// PUT of a fixed path, no body.
int32_t build_add_key_frame_request(std::string& text);    // "/Smart/addKeyFrame"
int32_t build_save_key_frame_request(std::string& text);   // "/Smart/saveKeyFrame"
int32_t build_system_reboot_request(std::string& text);    // "/System/reboot"
int32_t build_system_shutdown_request(std::string& text);  // "/System/shutdown"

// GET of a fixed path, no body.
int32_t build_hardware_status_request(std::string& text);  // "/System/hardware_status"
int32_t build_imu_inter_request(std::string& text);        // "/Config/imuInter"
int32_t build_cam2imu_request(std::string& text);          // "/Config/cam2imu"
int32_t build_imu2cam_request(std::string& text);          // "/Config/imu2cam"
int32_t build_tof2imu_request(std::string& text);          // "/Config/tof2imu"
int32_t build_imu2tof_request(std::string& text);          // "/Config/imu2tof"

// PUT "/Algorithm/{disable,enable,reboot,reset}/<algorithm>" for action 0..3.
int32_t build_algorithm_request(std::string& text, int32_t algorithm, int32_t action);

// PUT "/Smart/relocation" with the matrix as a JSON array of 12 numbers.
// 0 when the matrix holds NaN or an infinity.
int32_t build_relocation_request(std::string& text, const net_kiv_cfg_extrinsic* matrix);

// `write` 0: GET of the path; the record is not read and may be null.
// `write` 1: PUT of the path with the record's JSON form; -1 for a null record.
int32_t build_network_request(std::string& text, int32_t write, const net_kiv_cfg_network* cfg);  // "/System/network"
int32_t build_osd_request(std::string& text, int32_t write, const net_kiv_cfg_osd* cfg);          // "/Config/osd"
int32_t build_smart_request(std::string& text, int32_t write, const net_kiv_cfg_smart* cfg);      // "/Config/smart"

// GET "/Config/lens?Camera=<camera>".
int32_t build_lens_request(std::string& text, int32_t camera);

// GET "/Stream?Channel=<channel>"; its reply opens the data stream.
int32_t build_stream_request(std::string& text, int32_t channel);

}  // namespace kiv::device
