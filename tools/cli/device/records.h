// The device records as JSON (for --json and for printing) and the
// "field=value" assignments of `kiv set`.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kiv_sdk.h"

namespace kiv::cli {

// Members keep the record's order.
using json = nlohmann::ordered_json;

json to_json(const net_kiv_cfg_network& record);
json to_json(const net_kiv_cfg_smart& record);
json to_json(const net_kiv_cfg_osd& record);
json to_json(const net_kiv_cfg_lens& record);
json to_json(const net_kiv_cfg_imu_inter& record);
json to_json(const net_kiv_cfg_extrinsic& record);

// Applies "field=value" pairs to a record; on failure `error` says which and why.
bool assign(net_kiv_cfg_network& record, const std::vector<std::string>& pairs, std::string& error);
bool assign(net_kiv_cfg_smart& record, const std::vector<std::string>& pairs, std::string& error);
bool assign(net_kiv_cfg_osd& record, const std::vector<std::string>& pairs, std::string& error);

// Twelve numbers, row by row, from words or from a text (JSON array or
// numbers separated by blanks/commas). False unless exactly twelve finite numbers.
bool parse_matrix(const std::string& text, net_kiv_cfg_extrinsic& matrix, std::string& error);

// A float as the JSON number with the shortest text that reads back as it.
json float_value(float value);

// "key: value" lines for a person; nested arrays print as rows.
std::string to_text(const json& value, int indent = 2);

}  // namespace kiv::cli
