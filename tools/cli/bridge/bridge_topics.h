// What the bridge advertises for the device channels it serves, and what a
// frame of one of them becomes. Every device channel N has its raw topic
// "/kiv/channel/N" (id N + 1; the 32-byte frame header as the device sent it,
// then the payload: a recording's raw message, kiv_recording.h); a channel
// the layout gives a kind also has its typed topic in the standard ROS 2
// definitions, CDR-encoded (recording/typed_topics.h), with the ids after
// the raw ones. A topic's messages are encoded only while someone
// subscribes to it, and once for all its subscribers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <kiv/layout.hpp>

#include "bridge/bridge_protocol.h"
#include "kiv_sdk.h"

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
    TopicTable(const kiv::Layout& layout, const std::vector<int32_t>& device_channels);

    const std::vector<Channel>& channels() const { return channels_; }
    // The device channel whose frames an advertised channel carries.
    std::optional<int32_t> device_channel(uint32_t channel) const;

    // The messages one frame of `device_channel` becomes on the channels
    // `wanted` says yes to: the raw message, and the typed ones (none for a
    // payload that does not fit the layout; several for IMU samples).
    std::vector<Outgoing> encode(int32_t device_channel, const net_kiv_frame_info& info, const unsigned char* payload,
                                 uint64_t host_time_unix_ns, const std::function<bool(uint32_t)>& wanted) const;

private:
    struct Source {
        int32_t device_channel = 0;
        bool typed = false;
        kiv::ChannelLayout layout;
    };
    std::vector<Channel> channels_;
    std::vector<Source> sources_;  // beside channels_
};

}  // namespace kiv::cli::bridge
