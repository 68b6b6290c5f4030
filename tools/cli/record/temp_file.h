// The temporary file a recording is written to: ".NAME.XXXXXX" in the
// target's folder, so that the final rename stays on one file system.
//
// While a run holds its temporary file it keeps a lock on it, so that a later
// run tells a file left by a killed run (unlocked) from one another run is
// still writing (locked). A second Ctrl-C removes the file from the signal
// handler: its path is kept in a static buffer for remove_temp_file_now().
#pragma once

#include <string>
#include <vector>

namespace kiv::cli {

class TempFile {
public:
    TempFile() = default;
    ~TempFile() { remove(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates an empty file beside `target`; false with `error` set when the
    // folder cannot take it.
    bool create(const std::string& target, std::string& error);
    const std::string& path() const { return path_; }
    // Renames the file to the target; it is then no longer removed.
    bool move_to_target(std::string& error);
    void remove();

private:
    void release();

    std::string target_, path_;
    int fd_ = -1;
};

// Temporary files beside `target` that no running program holds: left by a
// run that was killed before it could remove them.
std::vector<std::string> stale_temp_files(const std::string& target);

// Removes the temporary file being written, if any. Async-signal-safe: for a
// signal handler that ends the program at once.
void remove_temp_file_now();

}  // namespace kiv::cli
