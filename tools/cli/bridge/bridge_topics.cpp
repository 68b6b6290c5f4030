/*
 * Fixes the list of advertised channels when the table is built and then turns device frames into
 * messages for them. The constructor fills channels_ and sources_ side by side: what clients are
 * told, and how to produce it. encode() walks both for each frame and builds only the messages
 * that are wanted. The static transforms come from no frame; they are encoded once during
 * construction and handed out by latched().
 */
#include "bridge/bridge_topics.h"

#include <string>

#include "kiv_recording.h"
#include "recording/ros2_definitions.h"
#include "recording/ros2_messages.h"
#include "recording/typed_topics.h"
#include "recording/wire_header.h"

namespace kiv::cli::bridge {

namespace {

Channel typed_channel(uint32_t id, const std::string& topic, recording::ros2::Message message)
{
    return {id,
            topic,
            recording::ros2::kMessageEncoding,
            recording::ros2::name_of(message),
            recording::ros2::definition_of(message),
            recording::ros2::kSchemaEncoding};
}

}  // namespace

// The raw channels are all added before the first typed one, because add() numbers the others from
// the ids it already knows. Device channels 0 and 3 get raw ids 1 and 4, and the first typed topic
// gets 5.
TopicTable::TopicTable(const kiv::Layout& layout, const std::vector<int32_t>& device_channels,
                       const std::optional<recording::DeviceCalibration>& calibration, uint64_t calibration_stamp_ns)
    : calibration_(calibration)
{
    for (int32_t number : device_channels) {
        Channel raw;
        raw.id = uint32_t(number) + 1;
        raw.topic = KIV_RECORDING_TOPIC_PREFIX + std::to_string(number);
        raw.encoding = KIV_RECORDING_MESSAGE_ENCODING;
        raw.schema_name = KIV_RECORDING_MESSAGE_ENCODING;
        add(raw, {Kind::kRaw, number, layout.channel(number), {}});
    }
    for (int32_t number : device_channels) {
        const kiv::ChannelLayout channel_layout = layout.channel(number);
        const std::optional<recording::TypedTopic> topic = recording::typed_topic(channel_layout);
        if (!topic) continue;
        // The id 0 is a placeholder, which add() replaces for every kind but raw.
        add(typed_channel(0, topic->topic, topic->message), {Kind::kTyped, number, channel_layout, topic->frame_id});
        // The size 0 by 0 does not matter here: the call only asks whether the calibration yields
        // a camera for this frame id, and the result is thrown away. The real size is filled in
        // for each frame.
        if (topic->message == recording::ros2::Message::kImage && calibration_ &&
            recording::camera_info(*calibration_, topic->frame_id, 0, 0))
            add(typed_channel(0, recording::camera_info_topic(topic->topic), recording::ros2::Message::kCameraInfo),
                {Kind::kCameraInfo, number, channel_layout, topic->frame_id});
    }
    if (calibration_) add_calibration_topics(*calibration_, calibration_stamp_ns);
}

// Raw channels keep the ids of the recordings (device channel + 1); the
// others follow them.
void TopicTable::add(Channel channel, Source source)
{
    if (source.kind != Kind::kRaw) {
        uint32_t next = 1;
        // Searches for the highest id instead of taking the last one, since raw ids follow the
        // order of the device channels. Channels 3 and 0 give ids 4 and 1, and the next id must be
        // 5, not 2.
        for (const Channel& known : channels_) next = std::max(next, known.id + 1);
        channel.id = next;
    }
    // Both lists grow together here, so one index describes the same channel in each.
    channels_.push_back(std::move(channel));
    sources_.push_back(std::move(source));
}

void TopicTable::add_calibration_topics(const recording::DeviceCalibration& calibration, uint64_t stamp_ns)
{
    const std::vector<recording::ros2::Transform> transforms = recording::static_transforms(calibration, stamp_ns);
    // Without transforms the topic is not advertised at all, and latched() returns null for every
    // channel.
    if (transforms.empty()) return;
    add(typed_channel(0, recording::kStaticTransformTopic, recording::ros2::Message::kTfMessage),
        {Kind::kStaticTransforms, -1, {}, {}});
    // The id is read back from the list because add() has only just assigned it.
    static_transforms_ = Outgoing{channels_.back().id, stamp_ns,
                                  std::make_shared<const Bytes>(recording::ros2::encode_transforms(transforms))};
}

// Returns the number of channels when the id is unknown. Callers must compare against that before
// they use the result as an index.
size_t TopicTable::index_of(uint32_t channel) const
{
    for (size_t i = 0; i < channels_.size(); ++i)
        if (channels_[i].id == channel) return i;
    return channels_.size();
}

std::optional<int32_t> TopicTable::device_channel(uint32_t channel) const
{
    const size_t i = index_of(channel);
    if (i == channels_.size() || sources_[i].kind == Kind::kStaticTransforms) return std::nullopt;
    return sources_[i].device_channel;
}

const Outgoing* TopicTable::latched(uint32_t channel) const
{
    // The pointer leads into this table, so it must not be kept beyond the table's life.
    return static_transforms_ && static_transforms_->channel == channel ? &*static_transforms_ : nullptr;
}

std::shared_ptr<const Bytes> TopicTable::camera_info(const Source& source, const net_kiv_frame_info& info,
                                                     uint64_t host_time_unix_ns) const
{
    // A layout that leaves the size to the frame header takes it from the frame at hand, so the
    // size may change between frames.
    const uint32_t width = source.layout.size_from_header() ? info.value2 : source.layout.width;
    const uint32_t height = source.layout.size_from_header() ? info.value3 : source.layout.height;
    const std::optional<recording::ros2::CameraInfo> camera =
        recording::camera_info(*calibration_, source.frame_id, width, height);
    if (!camera) return nullptr;
    return std::make_shared<const Bytes>(recording::ros2::encode_camera_info(
        {recording::ros2::Stamp::from_ns(host_time_unix_ns), source.frame_id}, *camera));
}

// Messages come out in the order of channels_, so a frame's raw message precedes its typed ones,
// and all carry the same host time. The result is empty if nobody wants the frame.
std::vector<Outgoing> TopicTable::encode(int32_t device_channel, const net_kiv_frame_info& info,
                                         const unsigned char* payload, uint64_t host_time_unix_ns,
                                         const std::function<bool(uint32_t)>& wanted) const
{
    std::vector<Outgoing> out;
    for (size_t i = 0; i < channels_.size(); ++i) {
        const Source& source = sources_[i];
        const uint32_t id = channels_[i].id;
        // wanted() is asked before any encoding, so an unwanted channel costs no copy of the
        // payload.
        if (source.kind == Kind::kStaticTransforms || source.device_channel != device_channel || !wanted(id)) continue;
        if (source.kind == Kind::kRaw) {
            // Header and payload share one block: with the 32-byte header, a payload of 100 bytes
            // makes a message of 132.
            auto bytes = std::make_shared<Bytes>(KIV_RECORDING_HEADER_SIZE + size_t(info.length));
            recording::encode_wire_header(info, bytes->data());
            std::copy(payload, payload + info.length, bytes->begin() + KIV_RECORDING_HEADER_SIZE);
            out.push_back({id, host_time_unix_ns, std::move(bytes)});
        } else if (source.kind == Kind::kCameraInfo) {
            // Only beside an image that fits its layout, as the image topic has one.
            if (!kiv::fits_layout(source.layout, kiv::FrameHeader::from(info), info.length)) continue;
            if (std::shared_ptr<const Bytes> bytes = camera_info(source, info, host_time_unix_ns))
                out.push_back({id, host_time_unix_ns, std::move(bytes)});
        } else {
            // One frame may give no message, one or several here, and each is moved into its own
            // shared block.
            for (Bytes& message : recording::encode_typed(source.layout, info, payload, host_time_unix_ns))
                out.push_back({id, host_time_unix_ns, std::make_shared<const Bytes>(std::move(message))});
        }
    }
    return out;
}

}  // namespace kiv::cli::bridge
