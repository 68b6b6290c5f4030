// The reader of the one-channel .kivrec recording (kivrec_format.h).
#pragma once

#include <memory>
#include <string>

#include "reader.h"

namespace kiv::recording {

// Owns its byte source and holds the position between calls, so frames come in file order. The
// header is read lazily, by the first read_frame.
class KivrecReader : public Reader {
public:
    KivrecReader(std::unique_ptr<ByteSource> bytes, std::string name);
    Format format() const override { return Format::kKivrec; }
    // The header supplies this number; until it has been read, channel_ is 0.
    std::vector<int32_t> channels() const override { return {channel_}; }
    const Metadata& metadata() const override { return metadata_; }

protected:
    bool read_frame(Frame& frame, std::string& error) override;

private:
    bool read_header(std::string& error);

    std::unique_ptr<ByteSource> bytes_;
    std::string name_;
    bool header_read_ = false;
    int32_t channel_ = 0;
    uint64_t start_ns_ = 0;
    uint64_t at_ = 0;  // the next frame record
    // Stays empty, as the format has no metadata.
    Metadata metadata_;
};

}  // namespace kiv::recording
