#include "record/recorder.h"

#include <sys/stat.h>

#include <system_error>

#include <kiv/library.hpp>

#include "kiv_recording.h"

namespace kiv::cli {

namespace {

std::string version_text()
{
    const int v = kiv::Library::version();
    return "kiv " + std::to_string((v >> 16) & 0xFF) + "." + std::to_string((v >> 8) & 0xFF) + "." +
           std::to_string(v & 0xFF);
}

}  // namespace

bool is_mcap_path(const std::string& path)
{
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
    direct_ = ::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode);
    if (direct_) {
        write_path_ = path;
    } else {
        stale_files_ = stale_temp_files(path);
        if (!temp_.create(path, error)) return false;
        write_path_ = temp_.path();
    }
    if (!open_writer(channels, metadata)) {
        error = write_error();
        discard();
        return false;
    }
    return true;
}

// Writes everything before the first frame and hands it to the file system,
// so that a full disk fails the recording before the streams open.
bool Recorder::open_writer(const std::vector<int32_t>& channels, const DeviceMetadata& metadata)
{
    if (!mcap_) return kivrec_writer_.open(write_path_, channels.front());
    bool ok = mcap_writer_.open(write_path_, version_text());
    for (const auto& [name, values] : metadata) ok = ok && mcap_writer_.add_metadata(name, values);
    for (int32_t channel : channels) {
        const std::string number = std::to_string(channel);
        ok = ok && mcap_writer_.add_channel(static_cast<uint16_t>(channel + 1), KIV_RECORDING_TOPIC_PREFIX + number,
                                            KIV_RECORDING_MESSAGE_ENCODING, {{"device_channel", number}});
    }
    return ok && mcap_writer_.flush();
}

std::string Recorder::write_error() const
{
    const int code = mcap_ ? mcap_writer_.error() : kivrec_writer_.error();
    return "writing " + path_ + " failed: " + std::error_code(code, std::generic_category()).message();
}

bool Recorder::write(int32_t channel, uint64_t epoch_ns, uint64_t since_start_ns, const net_kiv_frame_info& info,
                     const unsigned char* payload)
{
    if (write_path_.empty() || failed_) return false;
    bool ok;
    if (mcap_) {
        unsigned char head[32];
        encode_wire_header(info, head);
        ok = mcap_writer_.add_message(static_cast<uint16_t>(channel + 1), sequences_[channel]++, epoch_ns, head,
                                      sizeof head, payload, info.length);
    } else {
        ok = kivrec_writer_.write(since_start_ns, info, payload);
    }
    if (ok) {
        ++frames_;
    } else {
        failed_ = true;
        error_ = write_error();
    }
    return ok;
}

bool Recorder::commit(std::string& error)
{
    if (write_path_.empty()) {
        error = "nothing was recorded";
        return false;
    }
    const bool closed = mcap_ ? mcap_writer_.close() : kivrec_writer_.close();
    if (!failed_ && !closed) {
        failed_ = true;
        error_ = write_error();
    }
    if (failed_)
        error = error_;
    else if (frames_ == 0)
        error = "no frame was recorded; " + path_ + " was left as it was";
    else if (direct_ || temp_.move_to_target(error)) {
        write_path_.clear();
        return true;
    }
    discard();
    return false;
}

void Recorder::discard()
{
    if (write_path_.empty()) return;
    mcap_ ? mcap_writer_.close() : kivrec_writer_.close();
    temp_.remove();
    write_path_.clear();
}

}  // namespace kiv::cli
