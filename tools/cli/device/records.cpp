/*
 * Converts device records to JSON and text, and applies user text to them. Each assign overload
 * only lists field names with pointers into its record; assign_fields does the matching, checking
 * and storing. The names are written out separately in to_json and assign, so both must be changed
 * together if printed names are to be accepted as input. Parsers return false with an error text
 * instead of throwing.
 */
#include "device/records.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>

namespace kiv::cli {

namespace {

// A record text field holds up to 32 bytes; a missing NUL must not run past it.
std::string field_text(const char (&field)[32]) { return std::string(field, strnlen(field, sizeof field)); }

// Base 0 accepts decimal, hex with 0x and octal with a leading zero, so "010" gives 8. `value` is
// written only on success.
bool parse_int(const std::string& text, int32_t& value)
{
    // strtoll sets errno on overflow but never clears it, so a stale value would reject good
    // input.
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text.c_str(), &end, 0);
    // Empty text needs its own test, since strtoll gives 0 for it with `end` at the terminator.
    // 2147483648 fits a long long and is refused by the range test.
    if (text.empty() || *end || errno || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

struct IntField {
    const char* name;
    int32_t* target;
};

// `target` must point to 32 bytes, because assign_fields clears that many without being told the
// size.
struct TextField {
    const char* name;
    char* target;
};

// Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". An empty value is accepted,
// an empty key is not.
bool split_pair(const std::string& pair, std::string& key, std::string& value, std::string& error)
{
    size_t at = pair.find('=');
    if (at == std::string::npos || at == 0) {
        error = "expected field=value, got '" + pair + "'";
        return false;
    }
    key = pair.substr(0, at);
    value = pair.substr(at + 1);
    return true;
}

// Pairs go straight into the record in order: a repeated field keeps its last value, and a failure
// leaves the earlier pairs applied. A caller that needs all or nothing must pass a copy.
bool assign_fields(const std::vector<IntField>& ints, const std::vector<TextField>& texts,
                   const std::vector<std::string>& pairs, std::string& error)
{
    for (const std::string& pair : pairs) {
        std::string key, value;
        if (!split_pair(pair, key, value, error)) return false;
        bool known = false;
        for (const IntField& field : ints) {
            if (key != field.name) continue;
            known = true;
            if (!parse_int(value, *field.target)) {
                error = "'" + value + "' is not a 32-bit integer (field " + key + ")";
                return false;
            }
        }
        for (const TextField& field : texts) {
            if (key != field.name) continue;
            known = true;
            // 31 characters and the terminating NUL fill the 32 bytes.
            if (value.size() > 31) {
                error = "field " + key + " holds at most 31 characters";
                return false;
            }
            // Clearing the whole field first supplies that NUL and removes the tail of a longer
            // old value.
            std::memset(field.target, 0, 32);
            std::memcpy(field.target, value.data(), value.size());
        }
        if (!known) {
            error = "unknown field '" + key + "'";
            return false;
        }
    }
    return true;
}

}  // namespace

// Widening 0.1f straight to double would print as 0.10000000149011612. Writing the float as its
// shortest text, "0.1", and reading that as a double prints as 0.1.
json float_value(float value)
{
    // The JSON library writes NaN and infinity as null, so they skip the detour through text.
    if (!std::isfinite(value)) return json(static_cast<double>(value));
    char text[32];
    // to_chars adds no terminator, which strtod needs; the shortest text of a float leaves ample
    // room for one.
    auto written = std::to_chars(text, text + sizeof text, value);
    *written.ptr = '\0';
    return json(std::strtod(text, nullptr));
}

json to_json(const net_kiv_cfg_network& r)
{
    return {{"ipaddr", field_text(r.ipaddr)},
            {"submask", field_text(r.submask)},
            {"gateway", field_text(r.gateway)},
            {"macaddr", field_text(r.macaddr)},
            {"commandPort", r.commandPort},
            {"heartbeatPort", r.heartbeatPort},
            {"udpPort", r.udpPort}};
}

json to_json(const net_kiv_cfg_smart& r)
{
    return {{"gray_image_enable", r.gray_image_enable},
            {"imu_enable", r.imu_enable},
            {"tof_enable", r.tof_enable},
            {"tof_deep_image_enable", r.tof_deep_image_enable},
            {"tof_amp_image_enable", r.tof_amp_image_enable}};
}

json to_json(const net_kiv_cfg_osd& r)
{
    return {{"display", r.display}, {"x", r.x}, {"y", r.y}, {"dispaly_feature_pots", r.dispaly_feature_pots}};
}

json to_json(const net_kiv_cfg_lens& r)
{
    return {{"focal_length_x", float_value(r.focal_length_x)},
            {"focal_length_y", float_value(r.focal_length_y)},
            {"optical_center_point_x", float_value(r.optical_center_point_x)},
            {"optical_center_point_y", float_value(r.optical_center_point_y)},
            {"radia_distortion_coef_k1", float_value(r.radia_distortion_coef_k1)},
            {"radia_distortion_coef_k2", float_value(r.radia_distortion_coef_k2)},
            {"tangential_distortion_p1", float_value(r.tangential_distortion_p1)},
            {"tangential_distortion_p2", float_value(r.tangential_distortion_p2)}};
}

json to_json(const net_kiv_cfg_imu_inter& r)
{
    return {{"acc_n", float_value(r.acc_n)},
            {"acc_w", float_value(r.acc_w)},
            {"gyr_n", float_value(r.gyr_n)},
            {"gyr_w", float_value(r.gyr_w)}};
}

// Gives an array of four-number rows, a shape whose text parse_matrix reads back.
json to_json(const net_kiv_cfg_extrinsic& r)
{
    json rows = json::array();
    for (const auto& row : r.matrix)
        rows.push_back({float_value(row[0]), float_value(row[1]), float_value(row[2]), float_value(row[3])});
    return rows;
}

// Ports get only the 32-bit integer check, so 70000 is stored as given; the address texts are
// checked for length alone.
bool assign(net_kiv_cfg_network& r, const std::vector<std::string>& pairs, std::string& error)
{
    return assign_fields(
        {{"commandPort", &r.commandPort}, {"heartbeatPort", &r.heartbeatPort}, {"udpPort", &r.udpPort}},
        {{"ipaddr", r.ipaddr}, {"submask", r.submask}, {"gateway", r.gateway}, {"macaddr", r.macaddr}}, pairs, error);
}

bool assign(net_kiv_cfg_smart& r, const std::vector<std::string>& pairs, std::string& error)
{
    return assign_fields({{"gray_image_enable", &r.gray_image_enable},
                          {"imu_enable", &r.imu_enable},
                          {"tof_enable", &r.tof_enable},
                          {"tof_deep_image_enable", &r.tof_deep_image_enable},
                          {"tof_amp_image_enable", &r.tof_amp_image_enable}},
                         {}, pairs, error);
}

bool assign(net_kiv_cfg_osd& r, const std::vector<std::string>& pairs, std::string& error)
{
    return assign_fields(
        {{"display", &r.display}, {"x", &r.x}, {"y", &r.y}, {"dispaly_feature_pots", &r.dispaly_feature_pots}}, {},
        pairs, error);
}

// Brackets and commas turn into blanks, so nesting is not checked and only the count of numbers
// matters. `matrix` is written after all twelve have passed, and keeps its old values on failure.
bool parse_matrix(const std::string& text, net_kiv_cfg_extrinsic& matrix, std::string& error)
{
    std::string cleaned = text;
    for (char& c : cleaned)
        if (c == '[' || c == ']' || c == ',' || c == '\n' || c == '\t' || c == '\r') c = ' ';
    std::istringstream words(cleaned);
    std::vector<double> numbers;
    std::string word;
    while (words >> word) {
        char* end = nullptr;
        double value = std::strtod(word.c_str(), &end);
        // strtod takes "nan" and "inf" as numbers and turns 1e999 into infinity, so reaching the
        // end of the word is not enough.
        if (*end || !std::isfinite(value)) {
            error = "'" + word + "' is not a finite number";
            return false;
        }
        // The record holds floats: a larger magnitude would become infinity.
        if (std::fabs(value) > std::numeric_limits<float>::max()) {
            error = "'" + word + "' is beyond the range of the matrix's 32-bit floats (at most 3.4e38 in magnitude)";
            return false;
        }
        numbers.push_back(value);
    }
    if (numbers.size() != 12) {
        error = "a relocation matrix has 12 numbers, got " + std::to_string(numbers.size());
        return false;
    }
    // Row-major order: k = 6 goes to row 1, column 2.
    for (size_t k = 0; k < 12; ++k) matrix.matrix[k / 4][k % 4] = static_cast<float>(numbers[k]);
    return true;
}

// Cells of nested arrays are right-aligned in 16 columns, objects print one line per key, and any
// other value prints as its JSON text.
std::string to_text(const json& value, int indent)
{
    std::ostringstream out;
    const std::string pad(static_cast<size_t>(indent), ' ');
    if (value.is_array()) {
        for (const json& row : value) {
            out << pad;
            if (row.is_array()) {
                for (const json& cell : row) out << std::setw(16) << cell.dump() << ' ';
            } else {
                out << row.dump();
            }
            out << "\n";
        }
        return out.str();
    }
    if (!value.is_object()) return pad + value.dump() + "\n";
    // The longest key sets the column: with "display" (7) the width is 9, room for the colon and
    // one blank.
    size_t width = 0;
    for (auto it = value.begin(); it != value.end(); ++it) width = std::max(width, it.key().size());
    for (auto it = value.begin(); it != value.end(); ++it) {
        out << pad << std::left << std::setw(static_cast<int>(width) + 2) << (it.key() + ":");
        // dump() would put quotes round a string, so strings are printed bare.
        out << (it->is_string() ? it->get<std::string>() : it->dump()) << "\n";
    }
    return out.str();
}

}  // namespace kiv::cli
