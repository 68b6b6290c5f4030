/*
 * Sends frames through a background writer into a temporary file, or straight into a target that
 * exists and is not a regular file. open() picks the format and the path, write() feeds the
 * writer, and commit() or discard() ends the run. A non-empty write_path_ marks an open recording:
 * write(), commit() and discard() test it first, and both endings clear it. failed_ latches the
 * first error, which commit() then reports instead of renaming the file.
 */
#include "record/recorder.h"

#include <sys/stat.h>

#include <chrono>
#include <system_error>

#include <kiv/library.hpp>

namespace kiv::cli {

namespace {

// The version is packed one byte per part: 0x010203 gives "kiv 1.2.3".
std::string version_text()
{
    const int v = kiv::Library::version();
    return "kiv " + std::to_string((v >> 16) & 0xFF) + "." + std::to_string((v >> 8) & 0xFF) + "." +
           std::to_string(v & 0xFF);
}

}  // namespace

// The size test keeps size() - 5 from wrapping on short paths. The match is case-sensitive, so
// "a.MCAP" counts as .kivrec.
bool is_mcap_path(const std::string& path)
{
    return path.size() >= 5 && path.compare(path.size() - 5, 5, ".mcap") == 0;
}

Recorder::~Recorder() { discard(); }

bool Recorder::open(const std::string& path, const std::vector<int32_t>& channels, const DeviceMetadata& metadata,
                    const recording::WriterOptions& options,
                    const std::optional<recording::DeviceCalibration>& calibration, std::string& error)
{
    path_ = path;
    const bool mcap = is_mcap_path(path);
    if (!mcap && channels.size() != 1) {
        error = "a .kivrec recording holds one channel; record several into a .mcap file";
        return false;
    }
    writer_ = std::make_unique<recording::BackgroundWriter>(
        recording::make_writer(mcap ? recording::Format::kMcap : recording::Format::kKivrec, options));
    // A device or a pipe (/dev/stdout, /dev/full) is written directly.
    struct stat target {};
    // stat() follows links, so a link to a device counts as direct too. A path that does not exist
    // yet takes the temporary file.
    direct_ = ::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode);
    if (direct_) {
        write_path_ = path;
    } else {
        stale_files_ = stale_temp_files(path);
        if (!temp_.create(path, error)) return false;
        write_path_ = temp_.path();
    }
    if (!open_writer(channels, metadata, calibration)) {
        // Taken before discard(), which closes the writer.
        error = write_error();
        discard();
        return false;
    }
    return true;
}

bool Recorder::open_writer(const std::vector<int32_t>& channels, const DeviceMetadata& metadata,
                           const std::optional<recording::DeviceCalibration>& calibration)
{
    recording::Description description;
    description.channels = channels;
    description.metadata = metadata;
    description.library = version_text();
    description.calibration = calibration;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    description.start_ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    return writer_->open(write_path_, description);
}

uint64_t Recorder::file_bytes() const
{
    struct stat info {};
    return !write_path_.empty() && ::stat(write_path_.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Names the target the user gave, not the temporary file.
std::string Recorder::write_error() const
{
    return "writing " + path_ + " failed: " + std::error_code(writer_->error(), std::generic_category()).message();
}

bool Recorder::write(int32_t channel, uint64_t epoch_ns, uint64_t since_start_ns, uint64_t host_time_unix_ns,
                     const net_kiv_frame_info& info, const unsigned char* payload)
{
    if (write_path_.empty() || failed_) return false;
    const bool ok = writer_->write_stamped(channel, epoch_ns, since_start_ns, host_time_unix_ns, info, payload);
    if (ok) {
        ++frames_;
    } else {
        // Later calls stop at the check above, so error_ keeps the reason of the first failure.
        failed_ = true;
        error_ = write_error();
    }
    return ok;
}

bool Recorder::write_frame(const kiv::FrameView& frame, std::chrono::steady_clock::time_point start)
{
    using std::chrono::duration_cast;
    using std::chrono::nanoseconds;
    const auto epoch = duration_cast<nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Measured on the steady clock, so setting the system time during a run does not bend it.
    // `start` must not lie in the future: a negative offset would wrap to a huge unsigned value.
    const auto offset = duration_cast<nanoseconds>(std::chrono::steady_clock::now() - start).count();
    const auto stamp = duration_cast<nanoseconds>(frame.host_time_unix.time_since_epoch()).count();
    const auto host_ns = stamp > 0 ? stamp : epoch;
    return write(frame.channel, static_cast<uint64_t>(epoch), static_cast<uint64_t>(offset),
                 static_cast<uint64_t>(host_ns), frame.header.frame_info(), frame.payload);
}

recording::DropCounts Recorder::drops() const
{
    return writer_ ? writer_->drops_per_channel() : recording::DropCounts{};
}

bool Recorder::commit(std::string& error)
{
    if (write_path_.empty()) {
        error = "nothing was recorded";
        return false;
    }
    // Closed before anything is judged, since a write may fail only here; an earlier failure keeps
    // its own message.
    const bool closed = writer_->close();
    if (!failed_ && !closed) {
        failed_ = true;
        error_ = write_error();
    }
    if (failed_)
        error = error_;
    else if (frames_ == writer_->drops())
        error = "no frame was recorded; " + path_ + " was left as it was";
    else if (direct_ || temp_.move_to_target(error)) {
        // Makes the destructor's discard() do nothing.
        write_path_.clear();
        return true;
    }
    discard();
    return false;
}

void Recorder::discard()
{
    if (write_path_.empty()) return;
    // Closed before the file is unlinked. After a failed commit() this is a second close(). For a
    // direct target temp_ holds no path, so nothing is deleted.
    writer_->close();
    temp_.remove();
    write_path_.clear();
}

}  // namespace kiv::cli
