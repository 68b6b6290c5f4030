// The calibration records and their JSON form: lens intrinsics per camera,
// IMU noise terms and the 3x4 sensor-to-sensor transforms (also the
// relocation matrix).
#pragma once

#include <cstdint>
#include <string>

#include "kiv_sdk.h"
#include "transport/status.h"

namespace kiv::device {

using transport::Status;

// Readers take the whole HTTP reply. Ok when the body parsed as JSON and every
// field was written (a missing member gives -1.0, another kind than a number
// 0.0, values beyond the float range an infinity); NoBody or NotJson, record
// untouched, when there is no body or it is not JSON; MissingOutput for a
// null record.
Status lens_from_reply(const std::string& reply, net_kiv_cfg_lens* cfg);
Status imu_inter_from_reply(const std::string& reply, net_kiv_cfg_imu_inter* cfg);

// As above, but the parsed value must have exactly 12 children (an array of
// 12, or an object of 12 members), taken row by row; WrongShape otherwise.
Status extrinsic_from_reply(const std::string& reply, net_kiv_cfg_extrinsic* cfg);

// Appends the matrix as a JSON array of its 12 entries, row by row, and
// returns Ok. Appending nothing: MissingRecord without matrix, Unencodable
// when an entry is NaN or infinite (JSON cannot carry it), OutOfMemory when
// memory runs out.
Status matrix_to_json(std::string& body, const net_kiv_cfg_extrinsic* matrix);

}  // namespace kiv::device
