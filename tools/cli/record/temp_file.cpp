#include "record/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace kiv::cli {

namespace {

// mkstemp's six random characters.
constexpr size_t kSuffixSize = 6;

// The one temporary file a signal handler may remove. The flag is set only
// while the buffer holds a complete path.
char signal_path[PATH_MAX];
std::atomic<bool> signal_path_set{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is read in a signal handler");

struct Place {
    std::string dir, name;
};

Place place_of(const std::string& target)
{
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos) return {"", target};
    return {target.substr(0, slash + 1), target.substr(slash + 1)};
}

std::string prefix_of(const std::string& name) { return "." + name + "."; }

bool is_temp_name(const std::string& entry, const std::string& prefix)
{
    if (entry.size() != prefix.size() + kSuffixSize || entry.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// True when a running program holds the file (its lock is taken).
bool held_by_a_run(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return true;  // gone or unreadable: not ours to name
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

void register_for_signal(const std::string& path)
{
    if (signal_path_set.load() || path.size() >= sizeof signal_path) return;
    std::memcpy(signal_path, path.c_str(), path.size() + 1);
    signal_path_set.store(true);
}

void unregister_for_signal(const std::string& path)
{
    if (signal_path_set.load() && path == signal_path) signal_path_set.store(false);
}

}  // namespace

bool TempFile::create(const std::string& target, std::string& error)
{
    remove();
    const Place place = place_of(target);
    std::string pattern = place.dir + prefix_of(place.name) + std::string(kSuffixSize, 'X');
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // Close-on-exec: a child program (kiv demo's simulator) must not inherit
    // the lock and keep the file looking held after this program ended.
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write beside " + target + ": " + std::strerror(errno);
        return false;
    }
    ::flock(fd, LOCK_EX | LOCK_NB);
    // mkstemp makes the file private; a recording gets the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    target_ = target;
    path_ = buffer.data();
    fd_ = fd;
    register_for_signal(path_);
    return true;
}

bool TempFile::move_to_target(std::string& error)
{
    if (path_.empty()) return false;
    if (std::rename(path_.c_str(), target_.c_str()) != 0) {
        error = "cannot move the recording to " + target_ + ": " + std::strerror(errno);
        return false;
    }
    // Unregistered only after the rename: a signal in between finds nothing
    // at the old path, where an earlier unregistering would leave the file.
    release();
    return true;
}

void TempFile::remove()
{
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    release();
}

void TempFile::release()
{
    unregister_for_signal(path_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
}

std::vector<std::string> stale_temp_files(const std::string& target)
{
    const Place place = place_of(target);
    const std::string prefix = prefix_of(place.name);
    std::vector<std::string> stale;
    DIR* dir = ::opendir(place.dir.empty() ? "." : place.dir.c_str());
    if (!dir) return stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string path = place.dir + entry->d_name;
        struct stat info {};
        if (!is_temp_name(entry->d_name, prefix) || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (!held_by_a_run(path)) stale.push_back(path);
    }
    ::closedir(dir);
    std::sort(stale.begin(), stale.end());
    return stale;
}

void remove_temp_file_now()
{
    if (signal_path_set.load()) ::unlink(signal_path);
}

}  // namespace kiv::cli
