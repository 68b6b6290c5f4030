/*
 * Turns the calibration record in a recording's metadata into one JSON object and writes such an
 * object to a file; between the two steps it travels as an optional, where empty means there is
 * nothing to write.
 */
#include "export/calibration_json.h"

#include "export/output_file.h"

namespace kiv::cli {

bool recorded_calibration(const recording::Metadata& metadata, std::optional<json>& calibration, std::string& error)
{
    calibration.reset();
    const auto record = metadata.find(kCalibrationRecord);
    // An absent record and an empty one both succeed and leave `calibration` empty.
    if (record == metadata.end() || record->second.empty()) return true;
    json records = json::object();
    for (const auto& [name, text] : record->second) {
        // The false argument turns parse exceptions off, so bad text comes back as a discarded
        // value and is tested below.
        json value = json::parse(text, nullptr, false);
        if (value.is_discarded()) {
            error = std::string("the calibration in its metadata (") + kCalibrationRecord +
                    ") cannot be read: " + name + " is not JSON";
            return false;
        }
        records[name] = std::move(value);
    }
    calibration = std::move(records);
    return true;
}

bool write_calibration(const std::string& path, const std::optional<json>& calibration,
                       std::optional<std::string>& written, std::string& error)
{
    if (!calibration) return true;
    File out(std::fopen(path.c_str(), "w"));
    const std::string text = calibration->dump(2) + "\n";
    if (!out || std::fwrite(text.data(), 1, text.size(), out.get()) != text.size() || !close_file(out)) {
        error = "cannot write " + path;
        return false;
    }
    written = path;
    return true;
}

}  // namespace kiv::cli
