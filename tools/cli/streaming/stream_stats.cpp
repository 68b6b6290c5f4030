/*
 * Keeps running totals for one stream and turns them into rates and a text line. Each add()
 * compares the frame with the one before, so frames must be added in order of arrival; the first
 * two frames decide which checks apply to the rest.
 */
#include "streaming/stream_stats.h"

#include <zlib.h>

#include <cstdio>

namespace kiv::cli {

uint32_t payload_crc(const unsigned char* payload, uint32_t length)
{
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), payload, length));
}

void StreamStats::add(const net_kiv_frame_info& info, const unsigned char* payload, double at_seconds)
{
    if (frames_ == 0) first_seconds_ = at_seconds;
    const bool crc_ok = payload_crc(payload, info.length) == info.value4;
    // The first frame tells whether the headers carry a CRC at all.
    if (frames_ == 0)
        carries_crc_ = crc_ok;
    else if (carries_crc_ && !crc_ok)
        ++crc_failures_;

    if (have_previous_) {
        bool broken = false;
        // The second frame settles whether value0 counts up by one. After that a jump is one gap
        // however many numbers are missing: 5, 6, 9 gives one. The 32-bit sum wraps, so 0 after
        // 4294967295 is no break.
        if (frames_ == 1)
            carries_sequence_ = info.value0 == previous_sequence_ + 1;
        else if (carries_sequence_ && info.value0 != previous_sequence_ + 1)
            broken = true;
        if (broken) ++gaps_;
        // A break and a pause at the same frame count as one reconnection.
        if (broken || at_seconds - last_seconds_ >= kReconnectPauseSeconds) ++reconnections_;
    }
    last_seconds_ = at_seconds;
    previous_sequence_ = info.value0;
    have_previous_ = true;
    ++frames_;
    bytes_ += info.length;
}

double StreamStats::frames_per_second() const
{
    const double span = active_seconds();
    return span > 0 ? static_cast<double>(frames_ - 1) / span : 0.0;
}

double StreamStats::megabytes_per_second() const
{
    const double span = active_seconds();
    // N frames span N - 1 intervals, so one average frame is taken off the bytes: 11 frames of
    // 1000 bytes in 1 s give 0.01 MB/s. Below two frames the span is 0 and nothing is divided.
    return span > 0 ? static_cast<double>(bytes_) * (static_cast<double>(frames_ - 1) / frames_) / 1e6 / span : 0.0;
}

std::string StreamStats::line() const
{
    char text[256];
    int used = std::snprintf(text, sizeof text, "%llu frames  %.1f frames/s  %.3f MB/s",
                             static_cast<unsigned long long>(frames_), frames_per_second(), megabytes_per_second());
    // snprintf returns the length it wanted to write, so used is checked before it serves as an
    // offset.
    if (carries_sequence_ && used > 0 && used < static_cast<int>(sizeof text))
        used += std::snprintf(text + used, sizeof text - used, "  gaps %llu", static_cast<unsigned long long>(gaps_));
    if (carries_crc_ && used > 0 && used < static_cast<int>(sizeof text))
        used += std::snprintf(text + used, sizeof text - used, "  crc failures %llu",
                              static_cast<unsigned long long>(crc_failures_));
    if (reconnections_ > 0 && used > 0 && used < static_cast<int>(sizeof text))
        std::snprintf(text + used, sizeof text - used, "  reconnections %llu",
                      static_cast<unsigned long long>(reconnections_));
    return text;
}

}  // namespace kiv::cli
