/*
 * Lays a recording out as MCAP records on top of McapFileWriter, with raw frames, typed ROS 2
 * messages or both. open() has to come first: it resets the per-file maps, writes the metadata and
 * declares the channels, filling typed_, which later writes look up by device channel. write()
 * goes through write_stamped(), which stores the raw message and then passes the same frame to
 * write_typed(). Success is a bool chained with &&, so after a failure the rest of that call
 * writes nothing more.
 */
#include "mcap_writer.h"

#include <algorithm>
#include <optional>

#include "kiv_recording.h"
#include "ros2_definitions.h"
#include "typed_topics.h"
#include "wire_header.h"

namespace kiv::recording {

namespace {

// Channel id 0 is not used, so that every device channel, 0 included, has an id.
uint16_t channel_id(int32_t channel) { return static_cast<uint16_t>(channel + 1); }

}  // namespace

bool McapWriter::open(const std::string& path, const Description& description)
{
    // A second open() starts a new file, so nothing may carry over: a stale schemas_ would answer
    // with ids whose schema was never written to this file, and the raw sequences would not
    // restart at 0.
    sequences_.clear();
    typed_.clear();
    schemas_.clear();
    calibration_ = description.calibration;
    // A file that holds both kinds gets the empty profile too, since raw() is true for everything
    // but kTyped.
    const std::string profile = raw() ? "" : "ros2";
    bool ok = file_.open(path, profile, description.library, options_.compression, options_.compression_level);
    for (const auto& [name, values] : description.metadata) ok = ok && file_.add_metadata(name, values);
    if (raw())
        for (int32_t channel : description.channels) {
            const std::string number = std::to_string(channel);
            // Schema id 0 is how MCAP marks a channel without a schema.
            ok = ok && file_.add_channel(channel_id(channel), 0, KIV_RECORDING_TOPIC_PREFIX + number,
                                         KIV_RECORDING_MESSAGE_ENCODING, {{"device_channel", number}});
        }
    // add_calibration() takes its channel id from next_id_, which add_typed_channels() resets and
    // advances, so the two cannot change places.
    if (typed()) ok = ok && add_typed_channels(description) && add_calibration(description);
    return ok && file_.flush();
}

bool McapWriter::schema_of(ros2::Message message, uint16_t& id)
{
    const auto found = schemas_.find(message);
    if (found != schemas_.end()) {
        id = found->second;
        return true;
    }
    // Ids count from 1 in order of first use, which keeps 0 free for "no schema". The size is read
    // before the insertion: the first type gets 0 + 1 = 1, the second 1 + 1 = 2.
    id = static_cast<uint16_t>(schemas_.size() + 1);
    schemas_.emplace(message, id);
    const TypedSchema text = typed_schema(TypedTopic{"", message, ""});
    return file_.add_schema(id, text.name, text.encoding, text.text);
}

// One schema per message type, one channel per typed topic, numbered after
// the raw channels' ids (which depend on the device channels, not on what
// this file holds) so that a file of both keeps the raw ids of a raw one.
bool McapWriter::add_typed_channels(const Description& description)
{
    // Ends one past the largest raw id, not at the number of channels: device channels 0 and 2
    // have the raw ids 1 and 3, so typed ids start at 4, even when the raw channels are not
    // written.
    next_id_ = 1;
    for (int32_t channel : description.channels)
        next_id_ = std::max<uint16_t>(next_id_, static_cast<uint16_t>(channel_id(channel) + 1));
    bool ok = true;
    for (int32_t channel : description.channels) {
        const ChannelLayout layout = options_.layout.channel(channel);
        const std::optional<TypedTopic> topic = typed_topic(layout);
        // Without an entry in typed_, write_stamped() later skips the typed part for this channel.
        if (!topic) continue;
        uint16_t schema = 0;
        ok = ok && schema_of(topic->message, schema);
        const uint16_t id = next_id_++;
        ok = ok && file_.add_channel(id, schema, topic->topic, ros2::kMessageEncoding,
                                     {{"device_channel", std::to_string(channel)}});
        // The two zeros are the sequence, which starts at 0, and info_id, which means that no
        // camera_info is pending.
        Typed typed{layout, topic->frame_id, id, 0, 0};
        // An image's camera_info, when the calibration has its lens.
        if (ok && topic->message == ros2::Message::kImage && calibration_ &&
            camera_info(*calibration_, topic->frame_id, 0, 0)) {
            // The 0 by 0 size in the test above only asks whether the calibration covers this
            // frame id; the result is dropped, because the real size is known only at the first
            // image.
            ok = schema_of(ros2::Message::kCameraInfo, schema);
            typed.info_id = next_id_++;
            ok = ok && file_.add_channel(typed.info_id, schema, camera_info_topic(topic->topic), ros2::kMessageEncoding,
                                         {{"device_channel", std::to_string(channel)}});
        }
        typed_[channel] = typed;
    }
    return ok;
}

// /tf_static: one message of every sensor transform, at the start.
bool McapWriter::add_calibration(const Description& description)
{
    // No calibration, or one that gives no transform, is a success and leaves the file without
    // this channel.
    if (!calibration_) return true;
    const std::vector<ros2::Transform> transforms = static_transforms(*calibration_, description.start_ns);
    if (transforms.empty()) return true;
    uint16_t schema = 0;
    const uint16_t id = next_id_++;
    bool ok = schema_of(ros2::Message::kTfMessage, schema) &&
              file_.add_channel(id, schema, kStaticTransformTopic, ros2::kMessageEncoding, {});
    const std::vector<unsigned char> message = ros2::encode_transforms(transforms);
    return ok && file_.add_message(id, 0, description.start_ns, description.start_ns, message.data(), message.size(),
                                   nullptr, 0);
}

bool McapWriter::write(int32_t channel, uint64_t epoch_ns, uint64_t since_start_ns, const net_kiv_frame_info& info,
                       const unsigned char* payload)
{
    // With no separate host time given, the receive time also serves as the publish time of the
    // typed messages.
    return write_stamped(channel, epoch_ns, since_start_ns, epoch_ns, info, payload);
}

// The time since the start is ignored, as the messages carry times since the Unix epoch. A frame
// whose channel has no typed topic is no error: in a typed-only recording it is left out and the
// call returns true.
bool McapWriter::write_stamped(int32_t channel, uint64_t epoch_ns, uint64_t, uint64_t host_time_unix_ns,
                               const net_kiv_frame_info& info, const unsigned char* payload)
{
    bool ok = true;
    if (raw()) {
        unsigned char head[KIV_RECORDING_HEADER_SIZE];
        encode_wire_header(info, head);
        // Publish time: the device's clock is not the host's.
        ok = file_.add_message(channel_id(channel), sequences_[channel]++, epoch_ns, epoch_ns, head, sizeof head,
                               payload, info.length);
    }
    const auto typed = typed_.find(channel);
    if (ok && typed != typed_.end()) ok = write_typed(typed->second, epoch_ns, host_time_unix_ns, info, payload);
    return ok;
}

// Logged at the receive time like the raw frame, published at the stamp.
bool McapWriter::write_typed(Typed& typed, uint64_t epoch_ns, uint64_t host_time_unix_ns,
                             const net_kiv_frame_info& info, const unsigned char* payload)
{
    const std::vector<std::vector<unsigned char>> messages =
        encode_typed(typed.layout, info, payload, host_time_unix_ns);
    // The camera_info goes in ahead of the first image, and waits for a later frame if this one
    // decodes to no message.
    bool ok = messages.empty() || typed.info_id == 0 || write_camera_info(typed, epoch_ns, host_time_unix_ns, info);
    for (const auto& message : messages)
        ok = ok && file_.add_message(typed.id, typed.sequence++, epoch_ns, host_time_unix_ns, message.data(),
                                     message.size(), nullptr, 0);
    return ok;
}

// The first image gives the size the lens's CameraInfo is for.
bool McapWriter::write_camera_info(Typed& typed, uint64_t epoch_ns, uint64_t host_time_unix_ns,
                                   const net_kiv_frame_info& info)
{
    const uint32_t width = typed.layout.size_from_header() ? info.value2 : typed.layout.width;
    const uint32_t height = typed.layout.size_from_header() ? info.value3 : typed.layout.height;
    // Dereferencing calibration_ relies on info_id: it is non-zero only if add_typed_channels()
    // found a calibration.
    const std::optional<ros2::CameraInfo> camera = camera_info(*calibration_, typed.frame_id, width, height);
    const uint16_t id = typed.info_id;
    // Cleared before the outcome is known, so this is tried once per channel. If the calibration
    // gives nothing for the real size, the images are still written without it.
    typed.info_id = 0;
    if (!camera) return true;
    const std::vector<unsigned char> message =
        ros2::encode_camera_info({ros2::Stamp::from_ns(host_time_unix_ns), typed.frame_id}, *camera);
    return file_.add_message(id, 0, epoch_ns, host_time_unix_ns, message.data(), message.size(), nullptr, 0);
}

}  // namespace kiv::recording
