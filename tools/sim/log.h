// Diagnostics of kiv-sim, written to stderr (stdout carries only the start line).
#pragma once

#include <string>

namespace kiv::sim {

enum class LogLevel { Error = 0, Warn = 1, Info = 2, Debug = 3 };

void set_log_level(LogLevel level);
bool log_enabled(LogLevel level);
// Accepts "error", "warn", "info" and "debug".
bool parse_log_level(const std::string& text, LogLevel* level);

// One line "kiv-sim[where] level: text"; lines of concurrent threads never mix.
void log_line(LogLevel level, const std::string& where, const std::string& text);

inline void log_error(const std::string& where, const std::string& text) { log_line(LogLevel::Error, where, text); }
inline void log_warn(const std::string& where, const std::string& text) { log_line(LogLevel::Warn, where, text); }
inline void log_info(const std::string& where, const std::string& text) { log_line(LogLevel::Info, where, text); }
inline void log_debug(const std::string& where, const std::string& text) { log_line(LogLevel::Debug, where, text); }

// Makes arbitrary request bytes safe to print: control bytes and bytes above
// 0x7e become \xNN, and the text is cut at `limit` characters.
std::string printable(const std::string& bytes, size_t limit = 200);

}  // namespace kiv::sim
