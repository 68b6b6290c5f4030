#include "export/imu_csv.h"

#include <cstdio>

namespace kiv::cli {

ImuCsv::ImuCsv(const kiv::ChannelLayout& layout, std::string path) : layout_(layout), path_(std::move(path))
{
    report_.files.push_back(path_);
}

bool ImuCsv::add(const recording::Frame& frame, const std::string& time, std::string& error)
{
    if (!file_) {
        file_.reset(std::fopen(path_.c_str(), "w"));
        if (!file_) return failed(error, "cannot write " + path_);
        std::fprintf(file_.get(), "time,ax,ay,az,gx,gy,gz\n");
    }
    ++report_.frames;
    const kiv::Result<kiv::ImuSamples> imu =
        kiv::decode_imu(layout_, kiv::FrameHeader::from(frame.info), frame.payload.data(), frame.payload.size());
    if (!imu) {
        ++report_.undecodable;
        return true;
    }
    for (const kiv::ImuSample& sample : imu->samples) {
        const auto& a = sample.accel;
        const auto& g = sample.gyro;
        std::fprintf(file_.get(), "%s,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g\n", time.c_str(), double{a[0]}, double{a[1]},
                     double{a[2]}, double{g[0]}, double{g[1]}, double{g[2]});
        ++report_.written;
    }
    return true;
}

bool ImuCsv::finish(std::string& error)
{
    if (file_ && !close_file(file_)) return failed(error, "writing " + path_ + " failed");
    return true;
}

}  // namespace kiv::cli
