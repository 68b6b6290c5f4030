// Each typed message encoder against a byte string worked out by hand from
// the CDR rules: the encapsulation header 00 01 00 00, little-endian
// numbers aligned to their size from the end of that header, strings with
// their NUL counted, sequences led by their count.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "recording/ros2_messages.h"

namespace kiv::test {
namespace {

using Bytes = std::vector<unsigned char>;
using recording::ros2::Header;

// The doubles used here have only their top two bytes set, so a double
// is six zero bytes and those two.
Bytes f64(unsigned char high6, unsigned char high7) { return {0, 0, 0, 0, 0, 0, high6, high7}; }
const Bytes kZero = f64(0x00, 0x00);
const Bytes kOne = f64(0xF0, 0x3F);
const Bytes kMinusOne = f64(0xF0, 0xBF);
const Bytes kTwo = f64(0x00, 0x40);
const Bytes kHalf = f64(0xE0, 0x3F);
const Bytes kMinusHalf = f64(0xE0, 0xBF);
const Bytes kQuarter = f64(0xD0, 0x3F);
const Bytes kEighth = f64(0xC0, 0x3F);

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes repeat(const Bytes& part, int times)
{
    Bytes out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Offsets after the encapsulation header: sec at 0, nanosec at 4, the
// frame id's length at 8, its "m" and NUL at 12 and 13.
const Bytes kEncapsulation{0x00, 0x01, 0x00, 0x00};
const Bytes kHeaderM{0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x02, 0, 0, 0, 'm', 0};
const Header kHeader{{1, 2}, "m"};

// Position 0.5 -1 2; the device's w x y z 0.5 0.25 -0.5 0.125, which the
// message keeps as x y z w.
Pose pose()
{
    Pose p;
    p.position = {0.5f, -1.0f, 2.0f};
    p.orientation = {0.5f, 0.25f, -0.5f, 0.125f};
    return p;
}

struct GoldenCase {
    const char* name;
    Bytes encoded;
    Bytes expected;
};

std::vector<GoldenCase> cases()
{
    const unsigned char pixels[2] = {0xAA, 0xBB};
    ImageView image;
    image.width = 2;
    image.height = 1;
    image.stride = 2;
    image.data = pixels;
    image.size = 2;

    ImuSample sample;
    sample.accel = {0.5f, -1.0f, 2.0f};
    sample.gyro = {0.25f, -0.5f, 0.125f};

    recording::ros2::CameraInfo camera;
    camera.width = 2;
    camera.height = 1;
    camera.distortion_model = "plumb_bob";
    camera.d = {0.5};
    camera.k[0] = 2;
    camera.r[8] = 1;
    camera.p[11] = -1;

    return {
        {"Image", recording::ros2::encode_image(kHeader, image, "mono8"),
         cat({kEncapsulation,
              kHeaderM,
              {0, 0},                                    // 14: pad to 16
              {1, 0, 0, 0},                              // 16: height
              {2, 0, 0, 0},                              // 20: width
              {6, 0, 0, 0, 'm', 'o', 'n', 'o', '8', 0},  // 24: encoding
              {0},                                       // 34: is_bigendian
              {0},                                       // 35: pad to 36
              {2, 0, 0, 0},                              // 36: step
              {2, 0, 0, 0, 0xAA, 0xBB}})},               // 40: data
        {"Imu", recording::ros2::encode_imu(kHeader, sample),
         cat({kEncapsulation,
              kHeaderM,
              {0, 0},                                // 14: pad to 16
              cat({kZero, kZero, kZero, kOne}),      // 16: orientation x y z w
              cat({kMinusOne, repeat(kZero, 8)}),    // 48: no orientation
              cat({kQuarter, kMinusHalf, kEighth}),  // 120: angular velocity (gyro)
              repeat(kZero, 9),                      // 144
              cat({kHalf, kMinusOne, kTwo}),         // 216: linear acceleration
              repeat(kZero, 9)})},                   // 240
        {"PoseStamped", recording::ros2::encode_pose(kHeader, pose()),
         cat({kEncapsulation,
              kHeaderM,
              {0, 0},                                          // 14: pad to 16
              cat({kHalf, kMinusOne, kTwo}),                   // 16: position
              cat({kQuarter, kMinusHalf, kEighth, kHalf})})},  // 40: orientation x y z w
        {"TFMessage", recording::ros2::encode_transform(kHeader, "b", pose()),
         cat({kEncapsulation,
              {1, 0, 0, 0},                                    // 0: one transform
              {1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 'm', 0},    // 4: header
              {0, 0},                                          // 18: pad to 20
              {2, 0, 0, 0, 'b', 0},                            // 20: child_frame_id
              {0, 0, 0, 0, 0, 0},                              // 26: pad to 32
              cat({kHalf, kMinusOne, kTwo}),                   // 32: translation
              cat({kQuarter, kMinusHalf, kEighth, kHalf})})},  // 56: rotation x y z w
        {"CameraInfo", recording::ros2::encode_camera_info(kHeader, camera),
         cat({kEncapsulation,
              kHeaderM,
              {0, 0},                                                         // 14: pad to 16
              {1, 0, 0, 0},                                                   // 16: height
              {2, 0, 0, 0},                                                   // 20: width
              {10, 0, 0, 0, 'p', 'l', 'u', 'm', 'b', '_', 'b', 'o', 'b', 0},  // 24: distortion_model
              {0, 0},                                                         // 38: pad to 40
              {1, 0, 0, 0},                                                   // 40: d's count
              {0, 0, 0, 0},                                                   // 44: pad to 48
              kHalf,                                                          // 48: d
              cat({kTwo, repeat(kZero, 8)}),                                  // 56: k
              cat({repeat(kZero, 8), kOne}),                                  // 128: r
              cat({repeat(kZero, 11), kMinusOne}),                            // 200: p
              repeat({0, 0, 0, 0}, 6),                                        // 296: binning x y, roi x y height width
              {0}})},                                                         // 320: do_rectify
    };
}

TEST(CdrGolden, EveryMessageTypeEncodesAsWorkedOutByHand)
{
    for (const GoldenCase& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.encoded, c.expected);
    }
}

// The stamp counts from the Unix epoch in whole seconds and nanoseconds;
// past 2038 the int32 seconds cannot hold it and stay at their largest.
TEST(CdrGolden, StampSplitsNanoseconds)
{
    const struct {
        uint64_t ns;
        int32_t sec;
        uint32_t nanosec;
    } stamps[] = {
        {0, 0, 0},
        {1'700'000'000'123'456'789ull, 1'700'000'000, 123'456'789},
        {2'147'483'647'999'999'999ull, 2'147'483'647, 999'999'999},
        {2'147'483'648'000'000'000ull, 2'147'483'647, 999'999'999},
    };
    for (const auto& s : stamps) {
        const recording::ros2::Stamp stamp = recording::ros2::Stamp::from_ns(s.ns);
        EXPECT_EQ(stamp.sec, s.sec) << s.ns;
        EXPECT_EQ(stamp.nanosec, s.nanosec) << s.ns;
    }
}

}  // namespace
}  // namespace kiv::test
