// The device settings records and their JSON form: "/System/network",
// "/Config/smart" and "/Config/osd".
#pragma once

#include <cstdint>
#include <string>

#include "kiv_sdk.h"
#include "transport/status.h"

namespace kiv::device {

using transport::Status;

// Writers append the record's JSON object to `body` (handed in empty) and
// return Ok. With nothing appended: OutOfMemory when the object cannot be
// allocated, MissingRecord for a null record, Unencodable when a member
// cannot be produced.
Status network_to_json(std::string& body, const net_kiv_cfg_network* cfg);
Status smart_to_json(std::string& body, const net_kiv_cfg_smart* cfg);
Status osd_to_json(std::string& body, const net_kiv_cfg_osd* cfg);

// Readers take the whole HTTP reply. Ok when the body parsed as JSON and its
// members were applied (missing integer members give -1, wrong kinds 0; text
// fields change only for strings shorter than 32 bytes); NoBody or NotJson,
// record untouched, when there is no body or it is not JSON; MissingOutput
// for a null record.
Status network_from_reply(const std::string& reply, net_kiv_cfg_network* cfg);
Status smart_from_reply(const std::string& reply, net_kiv_cfg_smart* cfg);
Status osd_from_reply(const std::string& reply, net_kiv_cfg_osd* cfg);

}  // namespace kiv::device
