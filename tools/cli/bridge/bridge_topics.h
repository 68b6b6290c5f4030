// What the bridge advertises for the device channels it serves, and what a
// frame of one of them becomes. Every device channel N has its raw topic
// "/kiv/channel/N" (id N + 1; the 32-byte frame header as the device sent it,
// then the payload: a recording's raw message, kiv_recording.h); a channel
// the layout gives a kind also has its typed topic in the standard ROS 2
// definitions, CDR-encoded (recording/typed_topics.h), with the ids after
// the raw ones. Given the device's calibration, as in a typed recording, each
// image topic with a lens also has its camera_info beside it (one CameraInfo
// with every image), and /tf_static holds the sensors' transforms: one
// message, sent to each subscriber when it subscribes. A topic's messages are
// encoded only while someone subscribes to it, and once for all its
// subscribers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <kiv/layout.hpp>

#include "bridge/bridge_protocol.h"
#include "kiv_sdk.h"
#include "recording/calibration_topics.h"

namespace kiv::cli::bridge {

using Bytes = std::vector<unsigned char>;

// One message for the clients subscribed to `channel`.
struct Outgoing {
    uint32_t channel = 0;
    uint64_t timestamp_ns = 0;  // when the device took the frame, on the host's clock (Unix ns)
    std::shared_ptr<const Bytes> bytes;
};

class TopicTable {
public:
    // `calibration_stamp_ns`: the stamp of /tf_static.
    TopicTable(const kiv::Layout& layout, const std::vector<int32_t>& device_channels,
               const std::optional<recording::DeviceCalibration>& calibration = std::nullopt,
               uint64_t calibration_stamp_ns = 0);

    const std::vector<Channel>& channels() const { return channels_; }
    bool advertises(uint32_t channel) const { return index_of(channel) < channels_.size(); }
    // The device channel whose frames an advertised channel carries; none
    // for /tf_static.
    std::optional<int32_t> device_channel(uint32_t channel) const;
    // What a new subscriber of the channel gets at once (/tf_static), or null.
    const Outgoing* latched(uint32_t channel) const;

    // The messages one frame of `device_channel` becomes on the channels
    // `wanted` says yes to: the raw message, and the typed ones (none for a
    // payload that does not fit the layout; several for IMU samples).
    std::vector<Outgoing> encode(int32_t device_channel, const net_kiv_frame_info& info, const unsigned char* payload,
                                 uint64_t host_time_unix_ns, const std::function<bool(uint32_t)>& wanted) const;

private:
    enum class Kind { kRaw, kTyped, kCameraInfo, kStaticTransforms };
    struct Source {
        Kind kind = Kind::kRaw;
        int32_t device_channel = 0;
        kiv::ChannelLayout layout;
        std::string frame_id;  // kCameraInfo
    };
    size_t index_of(uint32_t channel) const;
    void add(Channel channel, Source source);
    void add_calibration_topics(const recording::DeviceCalibration& calibration, uint64_t stamp_ns);
    std::shared_ptr<const Bytes> camera_info(const Source& source, const net_kiv_frame_info& info,
                                             uint64_t host_time_unix_ns) const;

    std::vector<Channel> channels_;
    std::vector<Source> sources_;  // beside channels_
    std::optional<recording::DeviceCalibration> calibration_;
    std::optional<Outgoing> static_transforms_;
};

}  // namespace kiv::cli::bridge
