// The writer of MCAP recordings as kiv_recording.h lays them out: the
// metadata records, one channel per device channel (id N + 1, topic
// "/kiv/channel/N", encoding "kiv.frame"), then each frame as one message
// whose data is the wire header and the payload. With typed messages, each
// channel the layout knows also gets its typed topic (typed_topics.h): a
// schema of the standard ROS 2 definition and a channel of encoding "cdr",
// whose ids follow those of the raw channels. A file of typed topics only
// has the profile "ros2". A typed recording given the device's calibration
// also holds /tf_static, written at its start, and each image topic's
// camera_info, written once with its first image (which gives the size).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "mcap_file_writer.h"
#include "ros2_definitions.h"
#include "writer.h"

namespace kiv::recording {

class McapWriter : public Writer {
public:
    explicit McapWriter(WriterOptions options = {}) : options_(std::move(options)) {}
    Format format() const override { return Format::kMcap; }
    bool open(const std::string& path, const Description& description) override;
    bool write(int32_t channel, uint64_t epoch_ns, uint64_t since_start_ns, const net_kiv_frame_info& info,
               const unsigned char* payload) override;
    bool write_stamped(int32_t channel, uint64_t epoch_ns, uint64_t since_start_ns, uint64_t host_time_unix_ns,
                       const net_kiv_frame_info& info, const unsigned char* payload) override;
    bool add_metadata(const std::string& name, const std::map<std::string, std::string>& values) override
    {
        return file_.add_metadata(name, values);
    }
    bool close() override { return file_.close(); }
    int error() const override { return file_.error(); }

private:
    struct Typed {
        ChannelLayout layout;
        std::string frame_id;
        uint16_t id = 0;
        uint32_t sequence = 0;
        uint16_t info_id = 0;  // its camera_info's channel; 0 for none, or once written
    };

    bool raw() const { return options_.messages != Messages::kTyped; }
    bool typed() const { return options_.messages != Messages::kRaw; }
    // The id of a message type's schema, which is written at its first use.
    bool schema_of(ros2::Message message, uint16_t& id);
    bool add_typed_channels(const Description& description);
    bool add_calibration(const Description& description);
    bool write_typed(Typed& typed, uint64_t epoch_ns, uint64_t host_time_unix_ns, const net_kiv_frame_info& info,
                     const unsigned char* payload);
    bool write_camera_info(Typed& typed, uint64_t epoch_ns, uint64_t host_time_unix_ns, const net_kiv_frame_info& info);

    WriterOptions options_;
    McapFileWriter file_;
    std::map<ros2::Message, uint16_t> schemas_;
    uint16_t next_id_ = 1;  // the next typed channel's id
    std::optional<DeviceCalibration> calibration_;
    std::map<int32_t, uint32_t> sequences_;  // the next message's sequence per device channel
    std::map<int32_t, Typed> typed_;         // per device channel with a typed topic
};

}  // namespace kiv::recording
