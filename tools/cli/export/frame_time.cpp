/*
 * Reads a clock's name from text and prints a frame's time on that clock.
 */
#include "export/frame_time.h"

#include <cstdio>

namespace kiv::cli {

bool parse_frame_clock(const std::string& text, FrameClock& clock)
{
    if (text == "device")
        clock = FrameClock::kDevice;
    else if (text == "receive")
        clock = FrameClock::kReceive;
    else
        return false;
    return true;
}

std::string frame_time_text(FrameClock clock, const recording::Frame& frame)
{
    char text[48];
    // With epoch_ns 1500000000000000005 the receive branch gives "1500000000.000000005"; without
    // the padding to nine digits the fraction would read as .5.
    if (clock == FrameClock::kDevice)
        std::snprintf(text, sizeof text, "%.9f", frame.info.value1);
    else
        std::snprintf(text, sizeof text, "%llu.%09llu", static_cast<unsigned long long>(frame.epoch_ns / 1000000000u),
                      static_cast<unsigned long long>(frame.epoch_ns % 1000000000u));
    return text;
}

}  // namespace kiv::cli
