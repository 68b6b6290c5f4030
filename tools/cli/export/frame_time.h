// The clock of the decoded files' time column: the device's own stamp of
// each frame, or when the host received it.
#pragma once

#include <string>

#include "recording/reader.h"

namespace kiv::cli {

enum class FrameClock {
    kDevice,   // value1: seconds since the device came up
    kReceive,  // the receive time the recording keeps: seconds since the Unix epoch
};

// "device" or "receive"; false for other words.
bool parse_frame_clock(const std::string& text, FrameClock& clock);

// The frame's time in seconds on `clock`, with nine decimals. A receive
// time is printed from its nanoseconds, exactly: a double would lose the
// last digits of a Unix time.
std::string frame_time_text(FrameClock clock, const recording::Frame& frame);

}  // namespace kiv::cli
