// The calibration's typed topics: a sensor transform's quaternion turns back
// into the device's rotation matrix for rotations of every quadrant, a
// matrix that is no rotation is left out, and each camera frame's CameraInfo
// carries its own lens.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "recording/calibration_topics.h"
#include "recording/typed_topics.h"

namespace kiv::test {
namespace {

using recording::DeviceCalibration;

// R = Rz(yaw) Ry(pitch) Rx(roll), then t, as the device's 3x4 rows.
net_kiv_cfg_extrinsic rigid(double roll, double pitch, double yaw, std::array<float, 3> t)
{
    // The sines and cosines are worked out in double and each entry is rounded to float only once,
    // on storing, so the expected matrix adds almost nothing to the error the test tolerates. With
    // yaw a quarter turn and the rest zero, the rows come out as 0 -1 0, 1 0 0 and 0 0 1.
    const double cr = std::cos(roll), sr = std::sin(roll), cp = std::cos(pitch), sp = std::sin(pitch);
    const double cy = std::cos(yaw), sy = std::sin(yaw);
    const double r[3][3] = {{cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr},
                            {sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr},
                            {-sp, cp * sr, cp * cr}};
    net_kiv_cfg_extrinsic m{};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) m.matrix[row][col] = static_cast<float>(r[row][col]);
        m.matrix[row][3] = t[row];
    }
    return m;
}

// The rotation matrix of a w x y z quaternion.
std::array<std::array<double, 3>, 3> matrix_of(const std::array<float, 4>& q)
{
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    // Holds only for a unit quaternion; nothing is normalised here, so one of the wrong length
    // gives a matrix that fails the comparison. Every term is a product of two components, so q
    // and -q give the same matrix. For w = z = 0.7071, the top left entry is 1 - 2 * 0.5 = 0 and
    // the one below it 2 * 0.5 = 1.
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
             {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
             {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}}};
}

struct RotationCase {
    const char* name;
    double roll, pitch, yaw;
};

class StaticTransform : public testing::TestWithParam<RotationCase> {};

TEST_P(StaticTransform, QuaternionIsTheDevicesRotation)
{
    const RotationCase& c = GetParam();
    DeviceCalibration calibration;
    calibration.cam2imu = rigid(c.roll, c.pitch, c.yaw, {0.0652f, -0.0207f, -0.0081f});
    // Roll negated and pitch and yaw swapped give the second sensor a different rotation in most
    // cases: the half turn about Z becomes one about Y. The translations always differ, so mixing
    // up the two sensors shows even for the identity.
    calibration.tof2imu = rigid(-c.roll, c.yaw, c.pitch, {0.0214f, 0.0398f, -0.0127f});
    const auto transforms = recording::static_transforms(calibration, 1'700'000'000'123'456'789ull);
    ASSERT_EQ(transforms.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto& t = transforms[i];
        // The order is part of what is tested: the camera's transform comes first, the ToF
        // sensor's second.
        const net_kiv_cfg_extrinsic& m = i == 0 ? *calibration.cam2imu : *calibration.tof2imu;
        EXPECT_EQ(t.header.frame_id, recording::kImuFrame);
        EXPECT_EQ(t.child, i == 0 ? recording::kGreyFrame : recording::kTofFrame);
        EXPECT_EQ(t.header.stamp.sec, 1'700'000'000);
        EXPECT_EQ(t.header.stamp.nanosec, 123'456'789u);
        // Matrices are compared, not quaternions, because both signs of a quaternion are the same
        // rotation and either is a right answer.
        const auto r = matrix_of(t.pose.orientation);
        for (int row = 0; row < 3; ++row) {
            // The translation must match exactly, while the rotation has been through a float
            // quaternion and back, hence the small tolerance below.
            EXPECT_EQ(t.pose.position[row], m.matrix[row][3]);
            for (int col = 0; col < 3; ++col) EXPECT_NEAR(r[row][col], m.matrix[row][col], 2e-6) << row << col;
        }
    }
}

// At a half turn the matrix's trace is -1 and w is zero to within rounding, so a conversion that
// always divides by w breaks down; one half turn per axis makes x, y and z each the largest
// component in turn.
const RotationCase kRotations[] = {
    {"Identity", 0, 0, 0},          {"DevicesCamera", -0.0123, 0.0251, 1.5708},
    {"HalfTurnAboutZ", 0, 0, M_PI}, {"HalfTurnAboutX", M_PI, 0, 0},
    {"HalfTurnAboutY", 0, M_PI, 0}, {"Oblique", 2.5, -1.2, -2.9},
};

INSTANTIATE_TEST_SUITE_P(Rotations, StaticTransform, testing::ValuesIn(kRotations),
                         [](const testing::TestParamInfo<RotationCase>& info) { return info.param.name; });

TEST(StaticTransforms, MatricesThatAreNoRotationAreLeftOut)
{
    net_kiv_cfg_extrinsic unread{};  // what a reply without the record leaves: all -1
    for (auto& row : unread.matrix)
        for (float& v : row) v = -1;
    // Doubling keeps the rows perpendicular and right-handed, so only their length of 2 gives this
    // one away. The translation column is left alone.
    net_kiv_cfg_extrinsic scaled = rigid(0.1, 0.2, 0.3, {0, 0, 0});
    for (auto& row : scaled.matrix)
        for (int col = 0; col < 3; ++col) row[col] *= 2;
    // Rows of unit length and perpendicular, but the determinant is -1: a reflection, which no
    // quaternion can express.
    net_kiv_cfg_extrinsic mirrored = rigid(0, 0, 0, {0, 0, 0});
    mirrored.matrix[2][2] = -1;
    net_kiv_cfg_extrinsic not_a_number = rigid(0, 0, 0, {0, 0, 0});
    // NaN compares false with everything, so a check that rejects only when a deviation exceeds a
    // limit would let it through.
    not_a_number.matrix[1][1] = std::numeric_limits<float>::quiet_NaN();
    for (const net_kiv_cfg_extrinsic& bad : {unread, scaled, mirrored, not_a_number, net_kiv_cfg_extrinsic{}}) {
        DeviceCalibration calibration;
        calibration.cam2imu = bad;
        // A valid second transform beside the bad one shows that only the bad one is dropped, not
        // the whole result.
        calibration.tof2imu = rigid(0, 0, 1, {1, 2, 3});
        const auto transforms = recording::static_transforms(calibration, 0);
        ASSERT_EQ(transforms.size(), 1u);
        EXPECT_EQ(transforms[0].child, recording::kTofFrame);
    }
    EXPECT_TRUE(recording::static_transforms(DeviceCalibration{}, 0).empty());
}

TEST(CameraInfo, EachCameraFrameHasItsLens)
{
    DeviceCalibration calibration;
    // The two lenses differ in every value, so taking the wrong one cannot pass unnoticed.
    calibration.lenses[0] = {458.5f, 457.25f, 367.5f, 248.25f, -0.28f, 0.07f, 0.0002f, 0.00002f};
    calibration.lenses[1] = {210.0f, 211.0f, 120.5f, 90.5f, 0.1f, -0.01f, 0.0f, 0.001f};
    const struct {
        const char* frame;
        int lens;
    } cases[] = {{recording::kGreyFrame, 0}, {recording::kTofFrame, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        const auto info = recording::camera_info(calibration, c.frame, 640, 400);
        ASSERT_TRUE(info);
        const net_kiv_cfg_lens& lens = calibration.lenses[c.lens];
        // Widening float to double is exact, so the comparisons below can ask for equality.
        const double fx = lens.focal_length_x, fy = lens.focal_length_y;
        const double cx = lens.optical_center_point_x, cy = lens.optical_center_point_y;
        EXPECT_EQ(info->width, 640u);
        EXPECT_EQ(info->height, 400u);
        EXPECT_EQ(info->distortion_model, "plumb_bob");
        // The plumb_bob model takes five coefficients, k1 k2 p1 p2 k3; the last is expected as 0.
        EXPECT_EQ(info->d, (std::vector<double>{lens.radia_distortion_coef_k1, lens.radia_distortion_coef_k2,
                                                lens.tangential_distortion_p1, lens.tangential_distortion_p2, 0}));
        EXPECT_EQ(info->k, (std::array<double, 9>{fx, 0, cx, 0, fy, cy, 0, 0, 1}));
        EXPECT_EQ(info->r, (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
        // The projection is k with a fourth column of zeros, matching the identity rotation above:
        // the images are not rectified.
        EXPECT_EQ(info->p, (std::array<double, 12>{fx, 0, cx, 0, 0, fy, cy, 0, 0, 0, 1, 0}));
    }
    // No lens for a frame without a camera, a lens not read, or one whose
    // focal lengths the device did not give (-1).
    EXPECT_FALSE(recording::camera_info(calibration, recording::kImuFrame, 640, 400));
    // Lens 0 is still there, so falling back to another camera's lens would show here.
    calibration.lenses.erase(1);
    EXPECT_FALSE(recording::camera_info(calibration, recording::kTofFrame, 240, 180));
    // Only one focal length is made invalid; the other stays 458.5, so checking just x would not
    // be enough.
    calibration.lenses[0].focal_length_y = -1;
    EXPECT_FALSE(recording::camera_info(calibration, recording::kGreyFrame, 640, 400));
}

TEST(CameraInfo, TopicSitsBesideItsImages)
{
    EXPECT_EQ(recording::camera_info_topic("/kiv/grey/image_raw"), "/kiv/grey/camera_info");
    EXPECT_EQ(recording::camera_info_topic("/kiv/depth/image_raw"), "/kiv/depth/camera_info");
    // A topic without the image_raw ending has nothing to replace, so the name is appended
    // instead.
    EXPECT_EQ(recording::camera_info_topic("/kiv/other"), "/kiv/other/camera_info");
}

}  // namespace
}  // namespace kiv::test
