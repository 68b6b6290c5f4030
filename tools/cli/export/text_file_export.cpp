/*
 * Creates a channel's text file only when a derived writer first asks for it, and reuses that
 * handle afterwards.
 */
#include "export/text_file_export.h"

namespace kiv::cli {

TextFileExport::TextFileExport(const kiv::ChannelLayout& layout, std::string path, std::string heading)
    : layout_(layout), path_(std::move(path)), heading_(std::move(heading))
{
    report_.files.push_back(path_);
}

std::FILE* TextFileExport::file(std::string& error)
{
    // A failed open leaves file_ null, so the next call tries again.
    if (!file_) {
        file_.reset(std::fopen(path_.c_str(), "w"));
        if (!file_) {
            failed(error, "cannot write " + path_);
            return nullptr;
        }
        std::fprintf(file_.get(), "%s\n", heading_.c_str());
    }
    return file_.get();
}

bool TextFileExport::finish(std::string& error)
{
    // A file that was never opened counts as success.
    if (file_ && !close_file(file_)) return failed(error, "writing " + path_ + " failed");
    return true;
}

}  // namespace kiv::cli
