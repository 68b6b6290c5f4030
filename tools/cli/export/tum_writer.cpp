#include "export/tum_writer.h"

#include <cstdio>

namespace kiv::cli {

std::string tum_line(const std::string& time, const kiv::Pose& pose)
{
    const auto& p = pose.position;
    const auto& q = pose.orientation;  // w x y z
    char numbers[192];
    // %.9g reads back as the same float32.
    std::snprintf(numbers, sizeof numbers, " %.9g %.9g %.9g %.9g %.9g %.9g %.9g", double{p[0]}, double{p[1]},
                  double{p[2]}, double{q[1]}, double{q[2]}, double{q[3]}, double{q[0]});
    return time + numbers;
}

TumWriter::TumWriter(const kiv::ChannelLayout& layout, std::string path) : layout_(layout), path_(std::move(path))
{
    report_.files.push_back(path_);
}

bool TumWriter::add(const recording::Frame& frame, const std::string& time, std::string& error)
{
    if (!file_) {
        file_.reset(std::fopen(path_.c_str(), "w"));
        if (!file_) return failed(error, "cannot write " + path_);
        std::fprintf(file_.get(), "# timestamp tx ty tz qx qy qz qw\n");
    }
    ++report_.frames;
    const kiv::Result<kiv::Pose> pose =
        kiv::decode_pose(layout_, kiv::FrameHeader::from(frame.info), frame.payload.data(), frame.payload.size());
    if (!pose) {
        ++report_.undecodable;
        return true;
    }
    std::fprintf(file_.get(), "%s\n", tum_line(time, *pose).c_str());
    ++report_.written;
    return true;
}

bool TumWriter::finish(std::string& error)
{
    if (file_ && !close_file(file_)) return failed(error, "writing " + path_ + " failed");
    return true;
}

}  // namespace kiv::cli
