/*
 * Turns the device's calibration records into ROS 2 messages through functions that keep no state.
 * For a transform, an optional matrix is split into its rotation block and its last column; the
 * block must pass the rotation test before it becomes a quaternion, and a record that is missing
 * or fails is left out. For camera info, the frame name picks a lens number, which is looked up in
 * the calibration's lens map, and a miss at either step gives nothing.
 */
#include "calibration_topics.h"

#include <array>
#include <cmath>

#include "typed_topics.h"

namespace kiv::recording {

namespace {

using Rotation = std::array<std::array<double, 3>, 3>;

// How far a float matrix may be from a rotation and still be taken for one.
constexpr double kRotationTolerance = 1e-4;

Rotation rotation_of(const net_kiv_cfg_extrinsic& m)
{
    Rotation r{};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) r[row][col] = m.matrix[row][col];
    return r;
}

// Checks that the rows are orthonormal by their dot products, then the determinant. The second
// test is needed because a mirrored matrix also has orthonormal rows, but its determinant is -1
// and no quaternion can express it.
bool is_rotation(const Rotation& r)
{
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            double dot = 0;
            for (int k = 0; k < 3; ++k) dot += r[a][k] * r[b][k];
            // The finite test comes first because a NaN compares false with the tolerance and
            // would otherwise pass.
            if (!std::isfinite(dot) || std::fabs(dot - (a == b ? 1.0 : 0.0)) > kRotationTolerance) return false;
        }
    const double det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                       r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                       r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
    return std::fabs(det - 1.0) <= kRotationTolerance;
}

// w x y z of a rotation matrix, by its largest diagonal term so that no
// division is by a small number.
std::array<double, 4> quaternion_of(const Rotation& r)
{
    const double trace = r[0][0] + r[1][1] + r[2][2];
    std::array<double, 4> q{};
    // Here 1 + trace is 4w², so s is 4w. A quarter turn about z has trace 1: s = 2√2, and w and z
    // both come to about 0.707.
    if (trace > 0) {
        const double s = 2 * std::sqrt(1 + trace);
        q = {s / 4, (r[2][1] - r[1][2]) / s, (r[0][2] - r[2][0]) / s, (r[1][0] - r[0][1]) / s};
    } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
        const double s = 2 * std::sqrt(1 + r[0][0] - r[1][1] - r[2][2]);
        q = {(r[2][1] - r[1][2]) / s, s / 4, (r[0][1] + r[1][0]) / s, (r[0][2] + r[2][0]) / s};
    } else if (r[1][1] > r[2][2]) {
        const double s = 2 * std::sqrt(1 + r[1][1] - r[0][0] - r[2][2]);
        q = {(r[0][2] - r[2][0]) / s, (r[0][1] + r[1][0]) / s, s / 4, (r[1][2] + r[2][1]) / s};
    } else {
        // A half turn about z, with diagonal -1, -1, 1, has trace -1 and ends here: s = 4 and the
        // quaternion is 0 0 0 1.
        const double s = 2 * std::sqrt(1 + r[2][2] - r[0][0] - r[1][1]);
        q = {(r[1][0] - r[0][1]) / s, (r[0][2] + r[2][0]) / s, (r[1][2] + r[2][1]) / s, s / 4};
    }
    // A matrix accepted within the tolerance can give a length slightly off 1, so the result is
    // scaled to a unit quaternion.
    double norm = 0;
    for (double v : q) norm += v * v;
    norm = std::sqrt(norm);
    for (double& v : q) v /= norm;
    return q;
}

std::optional<ros2::Transform> transform_of(const std::optional<net_kiv_cfg_extrinsic>& matrix,
                                            const std::string& child, uint64_t stamp_ns)
{
    if (!matrix) return std::nullopt;
    const Rotation r = rotation_of(*matrix);
    if (!is_rotation(r)) return std::nullopt;
    ros2::Transform transform;
    transform.header = {ros2::Stamp::from_ns(stamp_ns), kImuFrame};
    transform.child = child;
    for (int row = 0; row < 3; ++row) transform.pose.position[row] = matrix->matrix[row][3];
    const std::array<double, 4> q = quaternion_of(r);
    for (int i = 0; i < 4; ++i) transform.pose.orientation[i] = static_cast<float>(q[i]);
    return transform;
}

// Which lens a camera frame's images were taken through.
std::optional<int> lens_of(const std::string& frame_id)
{
    if (frame_id == kGreyFrame) return 0;
    if (frame_id == kTofFrame) return 1;
    return std::nullopt;
}

}  // namespace

std::vector<ros2::Transform> static_transforms(const DeviceCalibration& calibration, uint64_t stamp_ns)
{
    std::vector<ros2::Transform> out;
    // The order is fixed, grey before time-of-flight, and one failing matrix does not hold back
    // the other.
    for (auto transform : {transform_of(calibration.cam2imu, kGreyFrame, stamp_ns),
                           transform_of(calibration.tof2imu, kTofFrame, stamp_ns)})
        if (transform) out.push_back(*transform);
    return out;
}

std::string camera_info_topic(const std::string& image_topic)
{
    const std::string image = "image_raw";
    const size_t at = image_topic.rfind(image);
    // The name counts only as the very end of the topic: "/a/image_raw" becomes "/a/camera_info",
    // while "/a/image_raw/x" becomes "/a/image_raw/x/camera_info".
    if (at == std::string::npos || at + image.size() != image_topic.size()) return image_topic + "/camera_info";
    return image_topic.substr(0, at) + "camera_info";
}

std::optional<ros2::CameraInfo> camera_info(const DeviceCalibration& calibration, const std::string& frame_id,
                                            uint32_t width, uint32_t height)
{
    const std::optional<int> camera = lens_of(frame_id);
    if (!camera) return std::nullopt;
    const auto found = calibration.lenses.find(*camera);
    if (found == calibration.lenses.end()) return std::nullopt;
    const net_kiv_cfg_lens& lens = found->second;
    // Written as negated comparisons so that a NaN focal length is refused too.
    if (!(lens.focal_length_x > 0) || !(lens.focal_length_y > 0)) return std::nullopt;
    const double fx = lens.focal_length_x, fy = lens.focal_length_y;
    const double cx = lens.optical_center_point_x, cy = lens.optical_center_point_y;
    ros2::CameraInfo info;
    // The size is passed on as given; the intrinsics below are not scaled to it.
    info.width = width;
    info.height = height;
    info.distortion_model = "plumb_bob";
    info.d = {lens.radia_distortion_coef_k1, lens.radia_distortion_coef_k2, lens.tangential_distortion_p1,
              lens.tangential_distortion_p2, 0.0};
    // The matrices are laid out row by row: K and R are 3 by 3, P is 3 by 4 with a last column of
    // zeros.
    info.k = {fx, 0, cx, 0, fy, cy, 0, 0, 1};
    info.r = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    info.p = {fx, 0, cx, 0, 0, fy, cy, 0, 0, 0, 1, 0};
    return info;
}

}  // namespace kiv::recording
