/*
 * Turns one recorded frame into ROS 2 messages, working from the channel's layout alone.
 * typed_topic picks the topic, message type and frame id by the channel's kind; encode_typed calls
 * it for the frame id, then decodes the payload by the same kind and encodes the result.
 * typed_schema takes its name and text from the message type that typed_topic chose. No state is
 * kept between calls.
 */
#include "typed_topics.h"

#include "kiv/decode.hpp"
#include "ros2_messages.h"

namespace kiv::recording {

namespace {

// The message's pixel encoding: a depth image in millimetres is "16UC1",
// which viewers show as depth; other 16-bit images are "mono16".
std::string image_encoding(const PixelFormat& format)
{
    if (format.encoding == PixelEncoding::Mono8) return "mono8";
    return format.unit == "mm" ? "16UC1" : "mono16";
}

}  // namespace

std::optional<TypedTopic> typed_topic(const ChannelLayout& layout)
{
    switch (layout.kind) {
    case ChannelKind::Pose: return TypedTopic{"/kiv/" + layout.name, ros2::Message::kPoseStamped, kMapFrame};
    case ChannelKind::Imu: return TypedTopic{"/kiv/" + layout.name, ros2::Message::kImu, kImuFrame};
    case ChannelKind::Image:
        // An 8-bit image named "grey" gives "/kiv/grey/image_raw" in kGreyFrame; any other pixel
        // encoding falls to kTofFrame.
        return TypedTopic{"/kiv/" + layout.name + "/image_raw", ros2::Message::kImage,
                          layout.pixel_format.encoding == PixelEncoding::Mono8 ? kGreyFrame : kTofFrame};
    case ChannelKind::Raw: break;
    }
    return std::nullopt;
}

TypedSchema typed_schema(const TypedTopic& topic)
{
    return {ros2::name_of(topic.message), ros2::kSchemaEncoding, ros2::definition_of(topic.message)};
}

std::vector<std::vector<unsigned char>> encode_typed(const ChannelLayout& layout, const net_kiv_frame_info& info,
                                                     const unsigned char* payload, uint64_t host_time_unix_ns)
{
    std::vector<std::vector<unsigned char>> messages;
    const std::optional<TypedTopic> topic = typed_topic(layout);
    // Returning here keeps topic->frame_id below from being read on an empty optional, so the Raw
    // case of the switch is not reached.
    if (!topic) return messages;
    const FrameHeader frame = FrameHeader::from(info);
    const ros2::Header header{ros2::Stamp::from_ns(host_time_unix_ns), topic->frame_id};
    switch (layout.kind) {
    case ChannelKind::Pose:
        // A decoder that yields no value leaves the list empty: the caller sees zero messages, not
        // an error.
        if (auto pose = decode_pose(layout, frame, payload, info.length))
            messages.push_back(ros2::encode_pose(header, *pose));
        break;
    case ChannelKind::Imu:
        // Samples keep their order and share one header, so a frame of 10 samples gives 10
        // messages with the same stamp.
        if (auto imu = decode_imu(layout, frame, payload, info.length))
            for (const ImuSample& sample : imu->samples) messages.push_back(ros2::encode_imu(header, sample));
        break;
    case ChannelKind::Image:
        if (auto image = decode_image(layout, frame, payload, info.length))
            messages.push_back(ros2::encode_image(header, *image, image_encoding(layout.pixel_format)));
        break;
    case ChannelKind::Raw: break;
    }
    return messages;
}

}  // namespace kiv::recording
