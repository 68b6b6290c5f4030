/*
 * Writes one CSV row per IMU sample through the file its TextFileExport base provides.
 */
#include "export/imu_csv.h"

#include <cstdio>

namespace kiv::cli {

ImuCsv::ImuCsv(const kiv::ChannelLayout& layout, std::string path)
    : TextFileExport(layout, std::move(path), "time,ax,ay,az,gx,gy,gz")
{}

bool ImuCsv::add(const recording::Frame& frame, const std::string& time, std::string& error)
{
    std::FILE* out = file(error);
    if (!out) return false;
    ++report_.frames;
    const kiv::Result<kiv::ImuSamples> imu =
        kiv::decode_imu(layout_, kiv::FrameHeader::from(frame.info), frame.payload.data(), frame.payload.size());
    if (!imu) {
        ++report_.undecodable;
        return true;
    }
    // One frame of ten samples adds 1 to `frames` and 10 to `written`; a frame without samples
    // adds no row.
    for (const kiv::ImuSample& sample : imu->samples) {
        const auto& a = sample.accel;
        const auto& g = sample.gyro;
        // Nine significant digits are enough to read a float back unchanged.
        std::fprintf(out, "%s,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g\n", time.c_str(), double{a[0]}, double{a[1]}, double{a[2]},
                     double{g[0]}, double{g[1]}, double{g[2]});
        ++report_.written;
    }
    return true;
}

}  // namespace kiv::cli
