// The files an export writes: an owned stdio file that closes itself, the
// folders it makes, and a channel's name turned into a file name.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include <kiv/layout.hpp>

namespace kiv::cli {

struct FileCloser {
    void operator()(std::FILE* file) const
    {
        if (file) std::fclose(file);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// True when the folder is there afterwards, made now or before; false when
// something else has its name.
bool make_dir(const std::string& path);

// Closes `file`, true when every write to it, and the close, succeeded.
bool close_file(File& file);

// The channel's layout name when it is safe as a file name (letters,
// digits, '_', '-', '.', not starting with '.'), else "channel_N".
std::string channel_file_name(const kiv::ChannelLayout& channel);

}  // namespace kiv::cli
