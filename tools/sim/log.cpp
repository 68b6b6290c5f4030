/*
 * Filters messages by one process-wide level and writes those that pass to stderr. The level is
 * atomic, so it can change while other threads log; the mutex guards the output alone.
 */
#include "log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace kiv::sim {
namespace {

std::atomic<int> g_level{static_cast<int>(LogLevel::Info)};
std::mutex g_output_mutex;

const char* level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::Error: return "error";
    case LogLevel::Warn: return "warn";
    case LogLevel::Info: return "info";
    case LogLevel::Debug: return "debug";
    }
    return "?";
}

}  // namespace

void set_log_level(LogLevel level) { g_level = static_cast<int>(level); }

// Lower numbers are more severe: at Info (2), Warn (1) passes and Debug (3) does not.
bool log_enabled(LogLevel level) { return static_cast<int>(level) <= g_level.load(); }

bool parse_log_level(const std::string& text, LogLevel* level)
{
    static const LogLevel kLevels[] = {LogLevel::Error, LogLevel::Warn, LogLevel::Info, LogLevel::Debug};
    // Matching against level_name() keeps accepted and printed names the same. On no match *level
    // stays untouched.
    for (LogLevel candidate : kLevels) {
        if (text == level_name(candidate)) {
            *level = candidate;
            return true;
        }
    }
    return false;
}

void log_line(LogLevel level, const std::string& where, const std::string& text)
{
    if (!log_enabled(level)) return;
    std::lock_guard<std::mutex> lock(g_output_mutex);
    std::fprintf(stderr, "kiv-sim[%s] %s: %s\n", where.c_str(), level_name(level), text.c_str());
    std::fflush(stderr);
}

std::string printable(const std::string& bytes, size_t limit)
{
    std::string out;
    for (unsigned char c : bytes) {
        // The limit counts output characters and is tested before each byte, so an escape may
        // overrun it: at 199 of 200, one \xNN makes 203 before the dots are added.
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        if (c >= 0x20 && c <= 0x7e) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace kiv::sim
