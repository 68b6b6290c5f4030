#include "mcap_writer.h"

#include "kiv_recording.h"
#include "wire_header.h"

namespace kiv::recording {

namespace {

// Channel id 0 is not used, so that every device channel, 0 included, has an id.
uint16_t channel_id(int32_t channel) { return static_cast<uint16_t>(channel + 1); }

}  // namespace

bool McapWriter::open(const std::string& path, const Description& description)
{
    sequences_.clear();
    bool ok = file_.open(path, description.library);
    for (const auto& [name, values] : description.metadata) ok = ok && file_.add_metadata(name, values);
    for (int32_t channel : description.channels) {
        const std::string number = std::to_string(channel);
        ok = ok && file_.add_channel(channel_id(channel), KIV_RECORDING_TOPIC_PREFIX + number,
                                     KIV_RECORDING_MESSAGE_ENCODING, {{"device_channel", number}});
    }
    return ok && file_.flush();
}

bool McapWriter::write(int32_t channel, uint64_t epoch_ns, uint64_t, const net_kiv_frame_info& info,
                       const unsigned char* payload)
{
    unsigned char head[KIV_RECORDING_HEADER_SIZE];
    encode_wire_header(info, head);
    return file_.add_message(channel_id(channel), sequences_[channel]++, epoch_ns, head, sizeof head, payload,
                             info.length);
}

}  // namespace kiv::recording
