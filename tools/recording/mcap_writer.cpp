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
    sequences_.clear();
    typed_.clear();
    const std::string profile = raw() ? "" : "ros2";
    bool ok = file_.open(path, profile, description.library, options_.compression, options_.compression_level);
    for (const auto& [name, values] : description.metadata) ok = ok && file_.add_metadata(name, values);
    if (raw())
        for (int32_t channel : description.channels) {
            const std::string number = std::to_string(channel);
            ok = ok && file_.add_channel(channel_id(channel), 0, KIV_RECORDING_TOPIC_PREFIX + number,
                                         KIV_RECORDING_MESSAGE_ENCODING, {{"device_channel", number}});
        }
    if (typed()) ok = ok && add_typed_channels(description);
    return ok && file_.flush();
}

// One schema per message type, one channel per typed topic, numbered after
// the raw channels' ids (which depend on the device channels, not on what
// this file holds) so that a file of both keeps the raw ids of a raw one.
bool McapWriter::add_typed_channels(const Description& description)
{
    uint16_t next_id = 1;
    for (int32_t channel : description.channels) next_id = std::max<uint16_t>(next_id, channel_id(channel) + 1);
    std::map<ros2::Message, uint16_t> schemas;
    bool ok = true;
    for (int32_t channel : description.channels) {
        const ChannelLayout layout = options_.layout.channel(channel);
        const std::optional<TypedTopic> topic = typed_topic(layout);
        if (!topic) continue;
        auto schema = schemas.find(topic->message);
        if (schema == schemas.end()) {
            const uint16_t schema_id = static_cast<uint16_t>(schemas.size() + 1);
            const TypedSchema text = typed_schema(*topic);
            ok = ok && file_.add_schema(schema_id, text.name, text.encoding, text.text);
            schema = schemas.emplace(topic->message, schema_id).first;
        }
        const uint16_t id = next_id++;
        ok = ok && file_.add_channel(id, schema->second, topic->topic, ros2::kMessageEncoding,
                                     {{"device_channel", std::to_string(channel)}});
        typed_[channel] = Typed{layout, id, 0};
    }
    return ok;
}

bool McapWriter::write(int32_t channel, uint64_t epoch_ns, uint64_t since_start_ns, const net_kiv_frame_info& info,
                       const unsigned char* payload)
{
    return write_stamped(channel, epoch_ns, since_start_ns, epoch_ns, info, payload);
}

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
    bool ok = true;
    for (const auto& message : encode_typed(typed.layout, info, payload, host_time_unix_ns))
        ok = ok && file_.add_message(typed.id, typed.sequence++, epoch_ns, host_time_unix_ns, message.data(),
                                     message.size(), nullptr, 0);
    return ok;
}

}  // namespace kiv::recording
