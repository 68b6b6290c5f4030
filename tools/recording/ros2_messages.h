// Encodes the device's decoded data as standard ROS 2 messages in CDR
// (cdr_writer.h), one function a message type; ros2_definitions.h gives
// their schemas.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kiv/decode.hpp"

namespace kiv::recording::ros2 {

// builtin_interfaces/Time.
struct Stamp {
    int32_t sec = 0;
    uint32_t nanosec = 0;

    // Nanoseconds since the Unix epoch; the seconds saturate in 2038 as
    // the message type's int32 does.
    static Stamp from_ns(uint64_t ns);
};

struct Header {
    Stamp stamp;
    std::string frame_id;
};

// sensor_msgs/msg/Image of the pixels as they came; `encoding` is the
// message's ("mono8", "mono16", "16UC1"), little-endian for 16 bits.
std::vector<unsigned char> encode_image(const Header& header, const ImageView& image, const std::string& encoding);

// sensor_msgs/msg/Imu of one sample: no orientation (its covariance[0] is
// -1), unknown covariances left 0.
std::vector<unsigned char> encode_imu(const Header& header, const ImuSample& sample);

// geometry_msgs/msg/PoseStamped.
std::vector<unsigned char> encode_pose(const Header& header, const Pose& pose);

// tf2_msgs/msg/TFMessage of one transform from the header's frame to `child`.
std::vector<unsigned char> encode_transform(const Header& header, const std::string& child, const Pose& pose);

// One geometry_msgs/msg/TransformStamped: `pose` is the child frame's in the
// header's frame.
struct Transform {
    Header header;
    std::string child;
    Pose pose;
};
// tf2_msgs/msg/TFMessage of several transforms, as /tf_static keeps them.
std::vector<unsigned char> encode_transforms(const std::vector<Transform>& transforms);

// sensor_msgs/msg/CameraInfo.
struct CameraInfo {
    uint32_t width = 0, height = 0;
    std::string distortion_model;  // e.g. "plumb_bob"
    std::vector<double> d;
    std::array<double, 9> k{}, r{};
    std::array<double, 12> p{};
};
std::vector<unsigned char> encode_camera_info(const Header& header, const CameraInfo& info);

}  // namespace kiv::recording::ros2
