// The writer of MCAP recordings as kiv_recording.h lays them out: the
// metadata records, one channel per device channel (id N + 1, topic
// "/kiv/channel/N", encoding "kiv.frame"), then each frame as one message
// whose data is the wire header and the payload.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "mcap_file_writer.h"
#include "writer.h"

namespace kiv::recording {

class McapWriter : public Writer {
public:
    Format format() const override { return Format::kMcap; }
    bool open(const std::string& path, const Description& description) override;
    bool write(int32_t channel, uint64_t epoch_ns, uint64_t since_start_ns, const net_kiv_frame_info& info,
               const unsigned char* payload) override;
    bool close() override { return file_.close(); }
    int error() const override { return file_.error(); }

private:
    McapFileWriter file_;
    std::map<int32_t, uint32_t> sequences_;  // the next message's sequence per device channel
};

}  // namespace kiv::recording
