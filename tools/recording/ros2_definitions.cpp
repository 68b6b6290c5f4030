/*
 * Holds the field lists of the ROS 2 types in use and joins them into self-contained schema texts.
 * definition_of() builds the texts through concatenate() on its first call and afterwards returns
 * references to them, while name_of() gives the matching schema name. CDR data carries no field
 * names, so the order of fields here must agree with the order in which the encoders of
 * ros2_messages.cpp write them.
 */
#include "ros2_definitions.h"

#include <utility>
#include <vector>

namespace kiv::recording::ros2 {

namespace {

// One type's fields as its .msg file lists them (comments left out), with
// the ROS 2 defaults where the standard file gives them.
struct Type {
    // Two parts, as in "sensor_msgs/Image"; name_of() gives the three-part form with "msg" in the
    // middle.
    const char* name;  // as a "MSG:" line names it
    // Has to end in a line break, because concatenate() puts the separator line straight after it.
    const char* fields;
};

constexpr Type kTime{"builtin_interfaces/Time", "int32 sec\nuint32 nanosec\n"};
constexpr Type kHeader{"std_msgs/Header", "builtin_interfaces/Time stamp\nstring frame_id\n"};
constexpr Type kImage{"sensor_msgs/Image",
                      "std_msgs/Header header\nuint32 height\nuint32 width\nstring encoding\nuint8 is_bigendian\n"
                      "uint32 step\nuint8[] data\n"};
constexpr Type kImu{"sensor_msgs/Imu",
                    "std_msgs/Header header\ngeometry_msgs/Quaternion orientation\nfloat64[9] orientation_covariance\n"
                    "geometry_msgs/Vector3 angular_velocity\nfloat64[9] angular_velocity_covariance\n"
                    "geometry_msgs/Vector3 linear_acceleration\nfloat64[9] linear_acceleration_covariance\n"};
// The defaults describe the identity rotation. They are schema text only: put_quaternion() still
// writes all four values.
constexpr Type kQuaternion{"geometry_msgs/Quaternion", "float64 x 0\nfloat64 y 0\nfloat64 z 0\nfloat64 w 1\n"};
constexpr Type kVector3{"geometry_msgs/Vector3", "float64 x\nfloat64 y\nfloat64 z\n"};
constexpr Type kPoint{"geometry_msgs/Point", "float64 x\nfloat64 y\nfloat64 z\n"};
constexpr Type kPose{"geometry_msgs/Pose", "geometry_msgs/Point position\ngeometry_msgs/Quaternion orientation\n"};
constexpr Type kPoseStamped{"geometry_msgs/PoseStamped", "std_msgs/Header header\ngeometry_msgs/Pose pose\n"};
constexpr Type kTransform{"geometry_msgs/Transform",
                          "geometry_msgs/Vector3 translation\ngeometry_msgs/Quaternion rotation\n"};
constexpr Type kTransformStamped{"geometry_msgs/TransformStamped",
                                 "std_msgs/Header header\nstring child_frame_id\ngeometry_msgs/Transform transform\n"};
// The [] marks a sequence of any length, which CDR precedes with a count; hence the count() call
// at the start of the transform encoders.
constexpr Type kTfMessage{"tf2_msgs/TFMessage", "geometry_msgs/TransformStamped[] transforms\n"};
constexpr Type kRegionOfInterest{"sensor_msgs/RegionOfInterest",
                                 "uint32 x_offset\nuint32 y_offset\nuint32 height\nuint32 width\nbool do_rectify\n"};
// Here d is a sequence with a count in front, while k, r and p have fixed lengths and carry none.
constexpr Type kCameraInfo{"sensor_msgs/CameraInfo",
                           "std_msgs/Header header\nuint32 height\nuint32 width\nstring distortion_model\n"
                           "float64[] d\nfloat64[9] k\nfloat64[9] r\nfloat64[12] p\nuint32 binning_x\n"
                           "uint32 binning_y\nsensor_msgs/RegionOfInterest roi\n"};

// Nothing is looked up or checked: the caller lists each type needed once, including those used
// only by another dependency.
std::string concatenate(const Type& main, const std::vector<Type>& dependencies)
{
    std::string text = main.fields;
    for (const Type& dependency : dependencies) {
        text += std::string(80, '=') + "\nMSG: " + dependency.name + "\n" + dependency.fields;
    }
    return text;
}

}  // namespace

const char* name_of(Message message)
{
    switch (message) {
    case Message::kImage: return "sensor_msgs/msg/Image";
    case Message::kImu: return "sensor_msgs/msg/Imu";
    case Message::kPoseStamped: return "geometry_msgs/msg/PoseStamped";
    case Message::kTfMessage: return "tf2_msgs/msg/TFMessage";
    case Message::kCameraInfo: return "sensor_msgs/msg/CameraInfo";
    }
    // Reached only by a value outside the enumerators; definition_of() falls back to the image
    // text in that case.
    return "";
}

const std::string& definition_of(Message message)
{
    // Static locals are initialised once, even with several threads calling, and live until the
    // program exits, so the returned reference can be kept.
    static const std::string image = concatenate(kImage, {kHeader, kTime});
    static const std::string imu = concatenate(kImu, {kHeader, kTime, kQuaternion, kVector3});
    // PoseStamped itself names only Header and Pose; Time comes in through Header, Point and
    // Quaternion through Pose.
    static const std::string pose = concatenate(kPoseStamped, {kHeader, kTime, kPose, kPoint, kQuaternion});
    static const std::string tf =
        concatenate(kTfMessage, {kTransformStamped, kHeader, kTime, kTransform, kVector3, kQuaternion});
    static const std::string camera_info = concatenate(kCameraInfo, {kHeader, kTime, kRegionOfInterest});
    switch (message) {
    case Message::kImage: return image;
    case Message::kImu: return imu;
    case Message::kPoseStamped: return pose;
    case Message::kTfMessage: return tf;
    case Message::kCameraInfo: return camera_info;
    }
    return image;
}

}  // namespace kiv::recording::ros2
