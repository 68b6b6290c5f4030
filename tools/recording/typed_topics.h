// The typed topics of a recording: for a channel of the layout, the topic
// and the standard ROS 2 message its frames become, and the encoding of one
// frame into those messages. A raw channel has no typed topic.
//
//   pose  (channel 0)   /kiv/pose                  geometry_msgs/msg/PoseStamped  frame "kiv_map"
//   imu   (channel 1)   /kiv/imu                   sensor_msgs/msg/Imu            frame "kiv_imu"
//   grey  (channel 2)   /kiv/grey/image_raw        sensor_msgs/msg/Image mono8    frame "kiv_grey"
//   depth (channel 3)   /kiv/depth/image_raw       sensor_msgs/msg/Image 16UC1    frame "kiv_tof"
//   amplitude (ch. 4)   /kiv/amplitude/image_raw   sensor_msgs/msg/Image mono16   frame "kiv_tof"
//
// A layout's other channels follow the same rule by their kind and name:
// /kiv/NAME for a pose or IMU channel, /kiv/NAME/image_raw for an image; an
// image of 8-bit pixels is the grey camera's, one of 16-bit pixels the
// time-of-flight camera's ("16UC1" when its unit is "mm").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kiv/layout.hpp"
#include "kiv_sdk.h"
#include "ros2_definitions.h"

namespace kiv::recording {

constexpr const char* kMapFrame = "kiv_map";
constexpr const char* kBodyFrame = "kiv_body";
constexpr const char* kImuFrame = "kiv_imu";
constexpr const char* kGreyFrame = "kiv_grey";
constexpr const char* kTofFrame = "kiv_tof";

struct TypedTopic {
    std::string topic;
    ros2::Message message;
    std::string frame_id;
};

// Nothing for a raw channel.
std::optional<TypedTopic> typed_topic(const ChannelLayout& layout);

// The schema of a typed topic: its name, its encoding ("ros2msg"), its text.
struct TypedSchema {
    std::string name;
    std::string encoding;
    std::string text;
};
TypedSchema typed_schema(const TypedTopic& topic);

// The CDR messages one frame becomes on its channel's typed topic, stamped
// with `host_time_unix_ns` (when the device took the frame, on the host's
// clock): one for a pose or an image, one per sample for IMU data (every
// sample has the frame's stamp: the device times frames, not samples).
// None for a raw channel or a payload that does not fit the layout.
std::vector<std::vector<unsigned char>> encode_typed(const ChannelLayout& layout, const net_kiv_frame_info& info,
                                                     const unsigned char* payload, uint64_t host_time_unix_ns);

}  // namespace kiv::recording
