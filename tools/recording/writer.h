// Writes recordings in either format: the MCAP layout of kiv_recording.h
// (mcap_writer.h) or the one-channel .kivrec of kivrec_format.h
// (kivrec_writer.h), which the readers of reader.h read back. An MCAP
// recording may also, or instead, hold the frames as typed messages in the
// standard ROS 2 definitions (typed_topics.h), which the field's viewers and
// bag players show; the readers of reader.h read only the raw frames.
//
// A writer writes straight to the path it is given; where the file goes in
// the end, and what happens to it when a run fails, is its caller's business.
// The first failure ends the writing: every later call returns false and
// error() keeps the errno of that failure. Nothing here throws or prints.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calibration_topics.h"
#include "chunk_compression.h"
#include "format.h"
#include "kiv/layout.hpp"
#include "kiv_sdk.h"

namespace kiv::recording {

// What a recording holds besides its frames.
struct Description {
    std::vector<int32_t> channels;  // .kivrec: exactly one
    Metadata metadata;              // MCAP only
    std::string library;            // MCAP only: the Header record's library, "kiv X.Y.Z"
    // When the recording started, ns since the Unix epoch: .kivrec keeps it;
    // a typed MCAP recording stamps its /tf_static with it.
    uint64_t start_ns = 0;
    // Typed MCAP only: the device's calibration, written once as /tf_static
    // and each image topic's camera_info (calibration_topics.h).
    std::optional<DeviceCalibration> calibration = std::nullopt;
};

// Which messages an MCAP recording holds: the raw frames on
// "/kiv/channel/N" (lossless; what the readers, kiv-sim --replay and
// kiv export read), the typed topics, or both.
enum class Messages { kRaw, kTyped, kBoth };

// "raw", "typed", "both" as a user names them; false for anything else.
bool parse_messages(const std::string& text, Messages& messages);

// How an MCAP writer writes; a .kivrec writer takes none of it.
struct WriterOptions {
    Messages messages = Messages::kBoth;
    Compression compression = Compression::kZstd;
    int compression_level = 0;  // 0: the compressor's default
    // What each channel's payload holds, for the typed topics.
    Layout layout = Layout::documented();
};

class Writer {
public:
    virtual ~Writer() = default;
    virtual Format format() const = 0;
    // Writes everything before the first frame and hands it to the file
    // system, so that a full disk shows before any frame is taken.
    virtual bool open(const std::string& path, const Description& description) = 0;
    // `epoch_ns`: receive time since the Unix epoch (what MCAP keeps);
    // `since_start_ns`: since the recording started (what .kivrec keeps).
    // Typed messages, if any, are stamped with the receive time.
    virtual bool write(int32_t channel, uint64_t epoch_ns, uint64_t since_start_ns, const net_kiv_frame_info& info,
                       const unsigned char* payload) = 0;
    // The same, with typed messages stamped `host_time_unix_ns`: when the
    // device took the frame, on the host's clock (kiv::Frame::host_time_unix).
    virtual bool write_stamped(int32_t channel, uint64_t epoch_ns, uint64_t since_start_ns, uint64_t host_time_unix_ns,
                               const net_kiv_frame_info& info, const unsigned char* payload)
    {
        (void)host_time_unix_ns;
        return write(channel, epoch_ns, since_start_ns, info, payload);
    }
    // A metadata record after the frames so far, for what is known only at
    // the end (background_writer.h: the frames it dropped). MCAP only: a
    // .kivrec recording has no place for it and takes it as done.
    virtual bool add_metadata(const std::string& name, const std::map<std::string, std::string>& values)
    {
        (void)name;
        (void)values;
        return true;
    }
    // Finishes the file; false when this or any earlier call failed (a
    // failure may show only here).
    virtual bool close() = 0;
    // The errno of the first failure; 0 while none.
    virtual int error() const = 0;
};

// An MCAP writer writes as `options` say (by default raw frames and typed
// topics in zstd chunks).
std::unique_ptr<Writer> make_writer(Format format, const WriterOptions& options);
// The MCAP layout of before the options: raw frames only, uncompressed
// chunks, which is what kiv writes until it passes options of its own.
std::unique_ptr<Writer> make_writer(Format format);

}  // namespace kiv::recording
