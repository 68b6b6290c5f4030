// Recording the frames of one or more channels into a file: a `.mcap` path
// gets the MCAP layout of kiv_recording.h, any other path the one-channel
// stream recording of recording.h.
//
// Frames go to a temporary file beside the target; commit() renames it into
// place only when the file is complete and holds at least one frame, so a
// failed run never truncates or replaces an existing file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kiv_sdk.h"
#include "mcap_writer.h"
#include "recording.h"

namespace kiv::cli {

// What a recording keeps about the device besides its frames: MCAP metadata
// records by name.
using DeviceMetadata = std::map<std::string, std::map<std::string, std::string>>;

bool is_mcap_path(const std::string& path);

class Recorder {
public:
    Recorder() = default;
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Opens the temporary file; false with `error` set when it cannot be
    // written or the format cannot hold the channels.
    bool open(const std::string& path, const std::vector<int32_t>& channels, const DeviceMetadata& metadata,
              std::string& error);
    // `epoch_ns`: receive time since the Unix epoch; `since_start_ns`: since
    // the recording started.
    bool write(int32_t channel, uint64_t epoch_ns, uint64_t since_start_ns, const net_kiv_frame_info& info,
               const unsigned char* payload);
    uint64_t frames() const { return frames_; }
    // Finishes the file and moves it into place. False with `error` set when
    // a write failed or no frame was recorded; the target is then untouched.
    bool commit(std::string& error);
    // Drops the temporary file (also done by the destructor when not committed).
    void discard();

private:
    std::string path_, temp_path_;
    bool mcap_ = false, direct_ = false, failed_ = false;
    uint64_t frames_ = 0;
    McapWriter mcap_writer_;
    RecordingWriter kivrec_writer_;
    std::map<int32_t, uint32_t> sequences_;
};

}  // namespace kiv::cli
