// Recording from the page: one recording at a time, of some of the viewed
// channels, into a folder the viewer owns, written by the Recorder that
// `kiv record` uses (record/recorder.h). The server names each file
// (kiv-view-DATE-TIME.mcap); a download names a finished recording by that
// name alone, never by a path, so nothing outside the folder can be reached.
//
// Frames come from the streams' threads (on_frame); start, stop and the
// status from the server's. A start reads the device for the file's
// metadata, so it runs where device requests run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <kiv/kiv.hpp>

#include "device/records.h"
#include "record/recorder.h"
#include "view_device.h"

namespace kiv::cli::view {

class PageRecording {
public:
    // What the file keeps about the device, read at each start: the
    // metadata, and the calibration for a file with typed topics.
    struct DeviceReads {
        std::function<DeviceMetadata()> metadata;
        std::function<recording::DeviceCalibration()> calibration;
    };

    // `folder` exists; `viewed`: the channels a recording may take;
    // `layout`: what they carry, for the typed topics.
    PageRecording(std::string folder, std::vector<int32_t> viewed, kiv::Layout layout, DeviceReads reads);

    // {"channels": [N, ...], "messages": "both|raw|typed", "compression":
    // "zstd|lz4|none"}: 400 for a request the page got wrong, 409 while a
    // recording runs, 500 when the file cannot be written; else the status.
    Outcome start(const json& request);
    // Finishes the file: 409 when none runs, 500 when it failed (then the
    // file is gone); else the status, with the recording among "finished".
    Outcome stop();
    // {"active", "name", "channels", "frames", "dropped", "bytes", "started",
    //  "error", "finished": [{"name", "bytes", "frames", "download"}]}
    json status() const;
    bool active() const;

    // From the streams' threads: the frame goes into the running recording
    // when its channel is one of those chosen.
    void on_frame(const kiv::FrameView& frame);

    // The path of the finished recording `name`: 404 for a name the server
    // did not make, 409 for the one still being written.
    Outcome find(const std::string& name, std::string& path) const;

    const std::string& folder() const { return folder_; }

private:
    struct Finished {
        std::string name;
        uint64_t bytes = 0;
        uint64_t frames = 0;
    };

    bool parse(const json& request, std::vector<int32_t>& channels, recording::WriterOptions& options,
               std::string& error) const;
    std::string next_name() const;  // caller holds mutex_
    json status_locked() const;

    const std::string folder_;
    const std::vector<int32_t> viewed_;
    const kiv::Layout layout_;
    const DeviceReads reads_;

    mutable std::mutex mutex_;
    // Set while a start reads the device, so a second start is refused
    // before it reads too.
    bool starting_ = false;
    std::unique_ptr<Recorder> recorder_;
    std::string name_, error_;
    std::vector<int32_t> channels_;
    std::chrono::steady_clock::time_point started_;
    int64_t started_millis_ = 0;
    std::vector<Finished> finished_;
};

// A new folder for the recordings under the system's temporary folder
// ($TMPDIR, else /tmp); empty with `error` set when none can be made.
std::string make_recording_folder(std::string& error);

}  // namespace kiv::cli::view
