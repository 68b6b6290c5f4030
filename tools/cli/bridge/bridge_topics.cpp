#include "bridge/bridge_topics.h"

#include <string>

#include "kiv_recording.h"
#include "recording/typed_topics.h"
#include "recording/wire_header.h"

namespace kiv::cli::bridge {

TopicTable::TopicTable(const kiv::Layout& layout, const std::vector<int32_t>& device_channels)
{
    for (int32_t number : device_channels) {
        Channel raw;
        raw.id = uint32_t(number) + 1;
        raw.topic = KIV_RECORDING_TOPIC_PREFIX + std::to_string(number);
        raw.encoding = KIV_RECORDING_MESSAGE_ENCODING;
        raw.schema_name = KIV_RECORDING_MESSAGE_ENCODING;
        channels_.push_back(raw);
        sources_.push_back({number, false, layout.channel(number)});
    }
    uint32_t next_id = 1;
    for (const Channel& channel : channels_) next_id = std::max(next_id, channel.id + 1);
    for (int32_t number : device_channels) {
        const kiv::ChannelLayout channel_layout = layout.channel(number);
        const std::optional<recording::TypedTopic> topic = recording::typed_topic(channel_layout);
        if (!topic) continue;
        const recording::TypedSchema schema = recording::typed_schema(*topic);
        channels_.push_back({next_id++, topic->topic, "cdr", schema.name, schema.text, schema.encoding});
        sources_.push_back({number, true, channel_layout});
    }
}

std::optional<int32_t> TopicTable::device_channel(uint32_t channel) const
{
    for (size_t i = 0; i < channels_.size(); ++i)
        if (channels_[i].id == channel) return sources_[i].device_channel;
    return std::nullopt;
}

std::vector<Outgoing> TopicTable::encode(int32_t device_channel, const net_kiv_frame_info& info,
                                         const unsigned char* payload, uint64_t host_time_unix_ns,
                                         const std::function<bool(uint32_t)>& wanted) const
{
    std::vector<Outgoing> out;
    for (size_t i = 0; i < channels_.size(); ++i) {
        const Source& source = sources_[i];
        if (source.device_channel != device_channel || !wanted(channels_[i].id)) continue;
        if (!source.typed) {
            auto bytes = std::make_shared<Bytes>(KIV_RECORDING_HEADER_SIZE + size_t(info.length));
            recording::encode_wire_header(info, bytes->data());
            std::copy(payload, payload + info.length, bytes->begin() + KIV_RECORDING_HEADER_SIZE);
            out.push_back({channels_[i].id, host_time_unix_ns, std::move(bytes)});
            continue;
        }
        for (Bytes& message : recording::encode_typed(source.layout, info, payload, host_time_unix_ns))
            out.push_back({channels_[i].id, host_time_unix_ns, std::make_shared<const Bytes>(std::move(message))});
    }
    return out;
}

}  // namespace kiv::cli::bridge
