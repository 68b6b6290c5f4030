/*
 * Writes each decodable frame of an image channel to a numbered file and adds a row to a CSV index
 * that ties the file to its time and sequence. The first add() makes the folder and opens the
 * index, so a non-null index_ marks that this is done.
 */
#include "export/image_files.h"

#include <cstdio>

namespace kiv::cli {

namespace {

std::string image_name(uint64_t index, ImageFormat format)
{
    char name[40];
    // Six digits are a minimum: index 42 gives 000042, index 1000000 gets seven.
    std::snprintf(name, sizeof name, "%06llu.%s", static_cast<unsigned long long>(index), file_extension(format));
    return name;
}

}  // namespace

ImageFiles::ImageFiles(const kiv::ChannelLayout& layout, const std::string& dir, const std::string& name,
                       ImageFormat format)
    : layout_(layout), dir_(dir), name_(name), index_path_(dir + "/" + name + ".csv"), format_(format)
{
    report_.files = {index_path_, dir_ + "/" + name_ + "/"};
}

bool ImageFiles::open(std::string& error)
{
    if (!make_dir(dir_ + "/" + name_)) return failed(error, "cannot make " + dir_ + "/" + name_);
    index_.reset(std::fopen(index_path_.c_str(), "w"));
    if (!index_) return failed(error, "cannot write " + index_path_);
    std::fprintf(index_.get(), "time,sequence,file\n");
    return true;
}

bool ImageFiles::add(const recording::Frame& frame, const std::string& time, std::string& error)
{
    if (!index_ && !open(error)) return false;
    // Numbered by the frame's place in the recording, so that a frame left
    // out shows as a missing number.
    const uint64_t index = report_.frames++;
    const kiv::FrameHeader header = kiv::FrameHeader::from(frame.info);
    const kiv::Result<kiv::ImageView> image =
        kiv::decode_image(layout_, header, frame.payload.data(), frame.payload.size());
    if (!image) {
        ++report_.undecodable;
        return true;
    }
    const std::string file = name_ + "/" + image_name(index, format_);
    // The image comes before its row, so that no row names an image whose write failed.
    if (!write_image(format_, dir_ + "/" + file, *image, error)) return false;
    // `file` is relative to dir_, where the index lies too.
    std::fprintf(index_.get(), "%s,%u,%s\n", time.c_str(), header.sequence(), file.c_str());
    ++report_.written;
    return true;
}

bool ImageFiles::finish(std::string& error)
{
    // close_file() returns false for a null file, so without the test on index_ a channel with no
    // frames would fail.
    if (index_ && !close_file(index_)) return failed(error, "writing " + index_path_ + " failed");
    return true;
}

}  // namespace kiv::cli
