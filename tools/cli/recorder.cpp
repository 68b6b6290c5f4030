/*
 * Turns frames handed in one at a time into a finished recording, in one of two formats that
 * open() picks from the path. Everything goes to temp_path_, and its being non-empty is the shared
 * sign that a recording is in progress: without it write() and commit() refuse and discard() does
 * nothing. The order is open(), write() for each frame, then commit(). After one failed write,
 * commit() can only clean up and report.
 */
#include "recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "kiv_recording.h"

namespace kiv::cli {

namespace {

// Each part of the version takes one byte, so 0x010203 reads "kiv 1.2.3".
std::string version_text()
{
    const int v = net_kiv_sdk_version();
    return "kiv " + std::to_string((v >> 16) & 0xFF) + "." + std::to_string((v >> 8) & 0xFF) + "." +
           std::to_string(v & 0xFF);
}

// A fresh, empty file in the target's folder, so that the final rename stays
// on one file system.
bool make_temp_beside(const std::string& path, std::string& temp)
{
    const size_t slash = path.rfind('/');
    // The slash stays in dir: "out/run.mcap" gives the pattern "out/.run.mcap.XXXXXX", and a bare
    // "run.mcap" gives ".run.mcap.XXXXXX" in the current folder.
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = dir + "." + name + ".XXXXXX";
    // mkstemp replaces the X's in place, so it needs a writable, terminated buffer, from which the
    // chosen name is read back.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd < 0) return false;
    // mkstemp makes the file private; a recording gets the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    temp = buffer.data();
    return true;
}

}  // namespace

bool is_mcap_path(const std::string& path)
{
    // The match is case-sensitive: "RUN.MCAP" counts as the one-channel format.
    return path.size() >= 5 && path.compare(path.size() - 5, 5, ".mcap") == 0;
}

Recorder::~Recorder() { discard(); }

bool Recorder::open(const std::string& path, const std::vector<int32_t>& channels, const DeviceMetadata& metadata,
                    std::string& error)
{
    path_ = path;
    mcap_ = is_mcap_path(path);
    if (!mcap_ && channels.size() != 1) {
        error = "a .kivrec recording holds one channel; record several into a .mcap file";
        return false;
    }
    // A device or a pipe (/dev/stdout, /dev/full) is written directly.
    struct stat target {};
    // A target that does not exist yet fails stat() and takes the temporary file route.
    direct_ = ::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode);
    if (direct_)
        temp_path_ = path;
    else if (!make_temp_beside(path, temp_path_)) {
        error = "cannot write beside " + path;
        return false;
    }
    bool ok;
    if (mcap_) {
        ok = mcap_writer_.open(temp_path_, version_text());
        for (const auto& [name, values] : metadata) ok = ok && mcap_writer_.add_metadata(name, values);
        for (int32_t channel : channels) {
            const std::string number = std::to_string(channel);
            // The MCAP id is the device channel plus one, so channel 0 gets id 1; write() must
            // apply the same shift.
            ok = ok && mcap_writer_.add_channel(static_cast<uint16_t>(channel + 1), KIV_RECORDING_TOPIC_PREFIX + number,
                                                KIV_RECORDING_MESSAGE_ENCODING, {{"device_channel", number}});
        }
    } else {
        ok = kivrec_writer_.open(temp_path_, channels.front());
    }
    if (!ok) {
        // The message has to be built before discard() clears temp_path_.
        error = "cannot write " + temp_path_;
        discard();
    }
    return ok;
}

bool Recorder::write(int32_t channel, uint64_t epoch_ns, uint64_t since_start_ns, const net_kiv_frame_info& info,
                     const unsigned char* payload)
{
    if (temp_path_.empty() || failed_) return false;
    bool ok;
    if (mcap_) {
        unsigned char head[32];
        encode_wire_header(info, head);
        ok = mcap_writer_.add_message(static_cast<uint16_t>(channel + 1), sequences_[channel]++, epoch_ns, head,
                                      sizeof head, payload, info.length);
    } else {
        ok = kivrec_writer_.write(since_start_ns, info, payload);
    }
    if (ok)
        ++frames_;
    else
        failed_ = true;
    return ok;
}

bool Recorder::commit(std::string& error)
{
    if (temp_path_.empty()) {
        error = "nothing was recorded";
        return false;
    }
    // Closing comes before the checks because buffered bytes can still fail to reach the file, and
    // a rename must not expose an incomplete one.
    const bool closed = mcap_ ? mcap_writer_.close() : kivrec_writer_.close();
    if (failed_ || !closed)
        error = "writing " + path_ + " failed";
    else if (frames_ == 0)
        error = "no frame was recorded; " + path_ + " was left as it was";
    else if (!direct_ && std::rename(temp_path_.c_str(), path_.c_str()) != 0)
        error = "cannot move the recording to " + path_;
    else {
        // With the name cleared, the destructor's discard() has nothing left to do.
        temp_path_.clear();
        return true;
    }
    discard();
    return false;
}

void Recorder::discard()
{
    if (temp_path_.empty()) return;
    mcap_ ? mcap_writer_.close() : kivrec_writer_.close();
    if (!direct_) std::remove(temp_path_.c_str());
    temp_path_.clear();
}

}  // namespace kiv::cli
