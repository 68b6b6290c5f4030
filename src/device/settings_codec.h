// The device settings records and their JSON form: "/System/network",
// "/Config/smart" and "/Config/osd".
#pragma once

#include <cstdint>
#include <string>

#include "kiv_sdk.h"

namespace kiv::device {

// Writers append the record's JSON object to `body` (handed in empty) and
// return the body's length; -1 when the object cannot be allocated; 0, with
// nothing appended, when the record is null (network only: the others need a
// record) or a member cannot be produced.
int32_t network_to_json(std::string& body, const net_kiv_cfg_network* cfg);
int32_t smart_to_json(std::string& body, const net_kiv_cfg_smart* cfg);
int32_t osd_to_json(std::string& body, const net_kiv_cfg_osd* cfg);

// Readers take the whole HTTP reply. 1 when the body parsed as JSON and its
// members were applied (missing integer members give -1, wrong kinds 0; text
// fields change only for strings shorter than 32 bytes); 0, record untouched,
// when there is no body or it is not JSON; -1 for a null record.
int32_t network_from_reply(const std::string& reply, net_kiv_cfg_network* cfg);
int32_t smart_from_reply(const std::string& reply, net_kiv_cfg_smart* cfg);
int32_t osd_from_reply(const std::string& reply, net_kiv_cfg_osd* cfg);

}  // namespace kiv::device
