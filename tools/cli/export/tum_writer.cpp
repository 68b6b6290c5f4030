/*
 * Turns each pose frame into one text line in the file that TextFileExport opens on demand, and
 * counts the frames that do not decode.
 */
#include "export/tum_writer.h"

#include <cstdio>

namespace kiv::cli {

std::string tum_line(const std::string& time, const kiv::Pose& pose)
{
    const auto& p = pose.position;
    const auto& q = pose.orientation;  // w x y z
    // Each value takes at most 16 characters with its space, as in " -1.23456789e-38", so seven
    // need 112 plus the terminator.
    char numbers[192];
    // %.9g reads back as the same float32.
    std::snprintf(numbers, sizeof numbers, " %.9g %.9g %.9g %.9g %.9g %.9g %.9g", double{p[0]}, double{p[1]},
                  double{p[2]}, double{q[1]}, double{q[2]}, double{q[3]}, double{q[0]});
    return time + numbers;
}

TumWriter::TumWriter(const kiv::ChannelLayout& layout, std::string path)
    : TextFileExport(layout, std::move(path), "# timestamp tx ty tz qx qy qz qw")
{}

bool TumWriter::add(const recording::Frame& frame, const std::string& time, std::string& error)
{
    std::FILE* out = file(error);
    if (!out) return false;
    ++report_.frames;
    const kiv::Result<kiv::Pose> pose =
        kiv::decode_pose(layout_, kiv::FrameHeader::from(frame.info), frame.payload.data(), frame.payload.size());
    // A bad payload is counted and skipped; only a file that cannot be opened returns false.
    if (!pose) {
        ++report_.undecodable;
        return true;
    }
    std::fprintf(out, "%s\n", tum_line(time, *pose).c_str());
    ++report_.written;
    return true;
}

}  // namespace kiv::cli
