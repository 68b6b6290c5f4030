// Recording the frames of one or more channels into a file: a `.mcap` path
// gets the MCAP layout of kiv_recording.h, any other path the one-channel
// .kivrec recording (the writers of recording/writer.h).
//
// The file is written on a thread of its own (recording/background_writer.h):
// write() only copies the frame, and drops it, counted, when the disk has
// fallen behind by the writer's pool.
//
// Frames go to a temporary file beside the target (temp_file.h); commit()
// renames it into place only when the file is complete and holds at least one
// frame, so a failed run never truncates or replaces an existing file. The
// first write that fails ends the recording: write() returns false from then
// on and error() names the file and the reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kiv/frame.hpp>

#include "kiv_sdk.h"
#include "record/temp_file.h"
#include "recording/background_writer.h"
#include "recording/writer.h"

namespace kiv::cli {

// What a recording keeps about the device besides its frames: MCAP metadata
// records by name.
using DeviceMetadata = recording::Metadata;

bool is_mcap_path(const std::string& path);

class Recorder {
public:
    Recorder() = default;
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Opens the temporary file; false with `error` set when it cannot be
    // written or the format cannot hold the channels. An MCAP file is
    // written as `options` say (a .kivrec file takes none of them).
    // A typed MCAP file also gets the device's `calibration`, when given.
    bool open(const std::string& path, const std::vector<int32_t>& channels, const DeviceMetadata& metadata,
              const recording::WriterOptions& options, const std::optional<recording::DeviceCalibration>& calibration,
              std::string& error);
    // Temporary files beside the target that killed runs left behind, as
    // open() found them.
    const std::vector<std::string>& stale_files() const { return stale_files_; }
    // `epoch_ns`: receive time since the Unix epoch; `since_start_ns`: since
    // the recording started; `host_time_unix_ns`: when the device took the
    // frame, on the host's clock (the typed messages' stamp).
    bool write(int32_t channel, uint64_t epoch_ns, uint64_t since_start_ns, uint64_t host_time_unix_ns,
               const net_kiv_frame_info& info, const unsigned char* payload);
    // A frame as a stream handed it over, received now: its receive time
    // since the epoch and since `start` (when the recording started), and
    // the device's stamp on the host clock (the receive time while the
    // stream's clock model has none).
    bool write_frame(const kiv::FrameView& frame, std::chrono::steady_clock::time_point start);
    // Frames taken, the dropped ones included.
    uint64_t frames() const { return frames_; }
    // Frames dropped because the disk fell behind, so far; any thread may ask.
    recording::DropCounts drops() const;
    // The bytes in the file so far (what the writer thread has handed to
    // the file system), for the live figures.
    uint64_t file_bytes() const;
    // Why the last write() failed: "writing FILE failed: <reason>".
    const std::string& error() const { return error_; }
    // Finishes the file and moves it into place. False with `error` set when
    // a write failed or no frame was recorded; the target is then untouched.
    bool commit(std::string& error);
    // Drops the temporary file (also done by the destructor when not committed).
    void discard();

private:
    // Opens writer_ on the write path; the recording starts now, by the
    // system clock, which .kivrec keeps as its start.
    bool open_writer(const std::vector<int32_t>& channels, const DeviceMetadata& metadata,
                     const std::optional<recording::DeviceCalibration>& calibration);
    // The writer's reason for its first failure.
    std::string write_error() const;

    std::string path_, write_path_, error_;
    bool direct_ = false, failed_ = false;
    TempFile temp_;
    std::vector<std::string> stale_files_;
    uint64_t frames_ = 0;
    std::unique_ptr<recording::BackgroundWriter> writer_;
};

}  // namespace kiv::cli
