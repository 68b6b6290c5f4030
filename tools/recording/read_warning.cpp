/*
 * Keeps one process-wide function pointer that warn() calls.
 */
#include "read_warning.h"

#include <atomic>

namespace kiv::recording {

namespace {

std::atomic<WarningSink> sink{nullptr};

}  // namespace

void set_warning_sink(WarningSink next) { sink.store(next); }

void warn(const std::string& text)
{
    // Loaded once, so a sink cleared by another thread cannot become null between test and call.
    if (WarningSink current = sink.load()) current(text);
}

}  // namespace kiv::recording
