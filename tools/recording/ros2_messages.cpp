/*
 * Serialises images, IMU samples, poses, transforms and camera calibrations to CDR. Each encoder
 * fills its own CdrWriter field by field and gives up the buffer with take(), so calls share no
 * state; the put_ helpers write the nested parts they have in common. The order of the calls is
 * the format: a swapped or missing one would make a reader misplace the fields after it.
 */
#include "ros2_messages.h"

#include <limits>

#include "cdr_writer.h"

namespace kiv::recording::ros2 {

namespace {

void put_header(CdrWriter& out, const Header& header)
{
    out.i32(header.stamp.sec);
    out.u32(header.stamp.nanosec);
    out.string(header.frame_id);
}

// Writes no count, which fits the fixed-length fields such as float64[9]; a sequence needs count()
// first.
template <size_t N>
void put_array(CdrWriter& out, const std::array<double, N>& values)
{
    for (double v : values) out.f64(v);
}

// The device sends w x y z; the message keeps x y z w.
void put_quaternion(CdrWriter& out, const std::array<float, 4>& wxyz)
{
    // The identity, 1 0 0 0 from the device, goes out as 0 0 0 1.
    out.f64(wxyz[1]);
    out.f64(wxyz[2]);
    out.f64(wxyz[3]);
    out.f64(wxyz[0]);
}

void put_vector(CdrWriter& out, const std::array<float, 3>& xyz)
{
    for (float v : xyz) out.f64(v);
}

}  // namespace

Stamp Stamp::from_ns(uint64_t ns)
{
    // 1'500'000'000 ns gives 1 s and 500'000'000 ns.
    const uint64_t sec = ns / 1'000'000'000u;
    Stamp stamp;
    if (sec > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        stamp.sec = std::numeric_limits<int32_t>::max();
        // The nanoseconds go to their maximum as well, so a saturated stamp is never earlier than
        // one that still fitted.
        stamp.nanosec = 999'999'999u;
        return stamp;
    }
    stamp.sec = static_cast<int32_t>(sec);
    stamp.nanosec = static_cast<uint32_t>(ns % 1'000'000'000u);
    return stamp;
}

std::vector<unsigned char> encode_image(const Header& header, const ImageView& image, const std::string& encoding)
{
    CdrWriter out;
    // An estimate dominated by the pixels, meant to spare the buffer from growing while a large
    // image is copied in.
    out.reserve(64 + header.frame_id.size() + image.size);
    put_header(out, header);
    out.u32(image.height);
    out.u32(image.width);
    out.string(encoding);
    out.u8(0);  // is_bigendian: the device's 16-bit pixels are little-endian
    out.u32(image.stride);
    out.bytes(image.data, image.size);
    return out.take();
}

std::vector<unsigned char> encode_imu(const Header& header, const ImuSample& sample)
{
    std::array<double, 9> no_orientation{};
    no_orientation[0] = -1;
    CdrWriter out;
    put_header(out, header);
    // The identity only fills the field; the -1 that starts the covariance after it tells a reader
    // to ignore the orientation.
    put_quaternion(out, {1, 0, 0, 0});
    put_array(out, no_orientation);
    put_vector(out, sample.gyro);
    put_array(out, std::array<double, 9>{});
    put_vector(out, sample.accel);
    put_array(out, std::array<double, 9>{});
    return out.take();
}

std::vector<unsigned char> encode_pose(const Header& header, const Pose& pose)
{
    CdrWriter out;
    put_header(out, header);
    put_vector(out, pose.position);
    put_quaternion(out, pose.orientation);
    return out.take();
}

std::vector<unsigned char> encode_transform(const Header& header, const std::string& child, const Pose& pose)
{
    CdrWriter out;
    // The message is a sequence even for a single transform, so the count is required. The fields
    // after it must stay in step with the loop in encode_transforms().
    out.count(1);
    put_header(out, header);
    out.string(child);
    put_vector(out, pose.position);
    put_quaternion(out, pose.orientation);
    return out.take();
}

std::vector<unsigned char> encode_transforms(const std::vector<Transform>& transforms)
{
    CdrWriter out;
    out.count(transforms.size());
    for (const Transform& transform : transforms) {
        put_header(out, transform.header);
        out.string(transform.child);
        put_vector(out, transform.pose.position);
        put_quaternion(out, transform.pose.orientation);
    }
    return out.take();
}

std::vector<unsigned char> encode_camera_info(const Header& header, const CameraInfo& info)
{
    CdrWriter out;
    put_header(out, header);
    // Height comes before width in the message, the reverse of the struct.
    out.u32(info.height);
    out.u32(info.width);
    out.string(info.distortion_model);
    out.count(info.d.size());
    for (double v : info.d) out.f64(v);
    put_array(out, info.k);
    put_array(out, info.r);
    put_array(out, info.p);
    out.u32(0);  // binning_x, binning_y: none
    out.u32(0);
    // The four zeros are x_offset, y_offset, height and width, and the boolean after them is
    // do_rectify; all must be written even though they say nothing special.
    out.u32(0);  // roi: the whole image
    out.u32(0);
    out.u32(0);
    out.u32(0);
    out.boolean(false);
    return out.take();
}

}  // namespace kiv::recording::ros2
