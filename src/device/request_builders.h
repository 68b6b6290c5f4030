// One request builder per device endpoint.
//
// Each appends one complete HTTP/1.0 request to `text` (handed in empty) and
// returns Ok. Any other status means nothing was composed and nothing may be
// sent: MissingRecord for an absent record or matrix, UnknownAction for an
// algorithm action outside 0..3, the writer's status when the JSON body
// could not be produced. Numbers in paths are sent as given, negative ones
// included.
#pragma once

#include <cstdint>
#include <string>

#include "kiv_sdk.h"
#include "transport/status.h"

namespace kiv::device {

using transport::Status;

// PUT of a fixed path, no body.
Status build_add_key_frame_request(std::string& text);    // "/Smart/addKeyFrame"
Status build_save_key_frame_request(std::string& text);   // "/Smart/saveKeyFrame"
Status build_system_reboot_request(std::string& text);    // "/System/reboot"
Status build_system_shutdown_request(std::string& text);  // "/System/shutdown"

// GET of a fixed path, no body.
Status build_hardware_status_request(std::string& text);  // "/System/hardware_status"
Status build_imu_inter_request(std::string& text);        // "/Config/imuInter"
Status build_cam2imu_request(std::string& text);          // "/Config/cam2imu"
Status build_imu2cam_request(std::string& text);          // "/Config/imu2cam"
Status build_tof2imu_request(std::string& text);          // "/Config/tof2imu"
Status build_imu2tof_request(std::string& text);          // "/Config/imu2tof"

// PUT "/Algorithm/{disable,enable,reboot,reset}/<algorithm>" for action 0..3.
Status build_algorithm_request(std::string& text, int32_t algorithm, int32_t action);

// PUT "/Smart/relocation" with the matrix as a JSON array of 12 numbers.
// Unencodable when the matrix holds NaN or an infinity.
Status build_relocation_request(std::string& text, const net_kiv_cfg_extrinsic* matrix);

// `write` 0: GET of the path; the record is not read and may be null.
// `write` 1: PUT of the path with the record's JSON form; MissingRecord for
// a null record.
Status build_network_request(std::string& text, int32_t write, const net_kiv_cfg_network* cfg);  // "/System/network"
Status build_osd_request(std::string& text, int32_t write, const net_kiv_cfg_osd* cfg);          // "/Config/osd"
Status build_smart_request(std::string& text, int32_t write, const net_kiv_cfg_smart* cfg);      // "/Config/smart"

// GET "/Config/lens?Camera=<camera>".
Status build_lens_request(std::string& text, int32_t camera);

// GET "/Stream?Channel=<channel>"; its reply opens the data stream.
Status build_stream_request(std::string& text, int32_t channel);

}  // namespace kiv::device
