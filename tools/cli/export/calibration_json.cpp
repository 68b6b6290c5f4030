#include "export/calibration_json.h"

namespace kiv::cli {

bool recorded_calibration(const recording::Metadata& metadata, std::optional<json>& calibration, std::string& error)
{
    calibration.reset();
    const auto record = metadata.find(kCalibrationRecord);
    if (record == metadata.end() || record->second.empty()) return true;
    json records = json::object();
    for (const auto& [name, text] : record->second) {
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

}  // namespace kiv::cli
