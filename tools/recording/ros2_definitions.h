// The standard ROS 2 message definitions of the typed topics, as a schema
// of encoding "ros2msg" holds them: the message's own definition, then for
// each type it uses a line of 80 '=', a line "MSG: pkg/Name" and that
// type's definition, the way ROS 2 itself concatenates them.
#pragma once

#include <string>

namespace kiv::recording::ros2 {

enum class Message { kImage, kImu, kPoseStamped, kTfMessage, kCameraInfo };

constexpr const char* kSchemaEncoding = "ros2msg";
constexpr const char* kMessageEncoding = "cdr";

// "sensor_msgs/msg/Image" and the like: the schema's name.
const char* name_of(Message message);
// The schema's text, the definition with its dependencies.
const std::string& definition_of(Message message);

}  // namespace kiv::recording::ros2
