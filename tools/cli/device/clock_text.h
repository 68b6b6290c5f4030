// Local wall-clock time for log lines.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace kiv::cli {

// "HH:MM:SS.mmm" of the local time now.
inline std::string local_time_text()
{
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}

}  // namespace kiv::cli
