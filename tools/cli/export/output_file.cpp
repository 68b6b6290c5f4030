#include "export/output_file.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>

namespace kiv::cli {

bool make_dir(const std::string& path)
{
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    // Something there already must be a folder: a file of that name would
    // fail only later, at the first file written into it.
    struct stat there {};
    return errno == EEXIST && ::stat(path.c_str(), &there) == 0 && S_ISDIR(there.st_mode);
}

bool close_file(File& file)
{
    if (!file) return false;
    const bool written = std::ferror(file.get()) == 0;
    return std::fclose(file.release()) == 0 && written;
}

std::string channel_file_name(const kiv::ChannelLayout& channel)
{
    // A layout file may name a channel anything; a name with a slash or a
    // leading dot would write outside the export's folder or hide the file.
    bool safe = !channel.name.empty() && channel.name.front() != '.';
    for (const char c : channel.name)
        safe = safe && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.');
    return safe ? channel.name : "channel_" + std::to_string(channel.number);
}

}  // namespace kiv::cli
