// The device's calibration as the typed topics give it: the static
// transforms between its sensors on /tf_static (tf2_msgs/msg/TFMessage) and
// each image topic's sensor_msgs/msg/CameraInfo beside it.
//
//   cam2imu  -> kiv_imu to kiv_grey   (the grey camera in the IMU's frame)
//   tof2imu  -> kiv_imu to kiv_tof    (the time-of-flight camera in the IMU's frame)
//   lens 0   -> CameraInfo of the kiv_grey images
//   lens 1   -> CameraInfo of the kiv_tof images (depth and amplitude)
//
// A matrix [R | t] "A to B" takes a point of A's frame into B's: p_B = R p_A
// + t, which is A's pose in B, the transform from parent B to child A; t is
// taken as metres. imu2cam and imu2tof are the inverses and add nothing. No
// transform joins kiv_body (the pose's frame) to kiv_imu: the device does
// not say where on it the pose is taken.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kiv_sdk.h"
#include "ros2_messages.h"

namespace kiv::recording {

// The calibration records as the device gave them; a record it did not
// give is missing.
struct DeviceCalibration {
    std::map<int, net_kiv_cfg_lens> lenses;  // by camera number
    std::optional<net_kiv_cfg_extrinsic> cam2imu, tof2imu;
};

constexpr const char* kStaticTransformTopic = "/tf_static";

// The transforms above whose matrix is present and a rotation (orthonormal,
// determinant 1, within float precision), each stamped `stamp_ns`.
std::vector<ros2::Transform> static_transforms(const DeviceCalibration& calibration, uint64_t stamp_ns);

// The topic of an image topic's CameraInfo: ".../image_raw" becomes
// ".../camera_info".
std::string camera_info_topic(const std::string& image_topic);

// The CameraInfo of images of `frame_id` at `width` x `height`: a pinhole
// with plumb_bob distortion [k1, k2, p1, p2, 0] (the device gives no k3), K
// of its focal lengths and optical centre, R the identity and P = [K | 0]
// (a single camera, images as taken). Nothing for a frame without a lens or
// a lens without positive focal lengths (-1 is what a missing value reads as).
std::optional<ros2::CameraInfo> camera_info(const DeviceCalibration& calibration, const std::string& frame_id,
                                            uint32_t width, uint32_t height);

}  // namespace kiv::recording
