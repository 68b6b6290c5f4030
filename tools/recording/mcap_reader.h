// The reader of MCAP recordings as kiv_recording.h lays them out: every
// channel with a topic "/kiv/channel/N" and the message encoding "kiv.frame"
// is device channel N, each of its messages one frame. Other channels'
// messages (the typed topics among them) and records a reader may ignore
// are skipped unread. An uncompressed chunk is walked in place; a zstd or
// lz4 chunk is decompressed whole (at most kLargestChunk bytes, exactly the
// size it claims, its CRC checked) and walked in memory, where damage is
// reported at the chunk's offset. Reading ends at the Data End record, or,
// in a file without the closing magic (its writer was killed), where the
// file is cut outside a chunk (reader.h: a truncated file).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "reader.h"

namespace kiv::recording {

class McapReader : public Reader {
public:
    McapReader(std::unique_ptr<ByteSource> bytes, std::string name);
    Format format() const override { return Format::kMcap; }
    std::vector<int32_t> channels() const override;
    const Metadata& metadata() const override { return metadata_; }

protected:
    bool read_frame(Frame& frame, std::string& error) override;

private:
    struct Record {
        uint64_t at = 0;  // the opcode's offset in the file; a decompressed chunk's records: the chunk's
        unsigned char opcode = 0;
        uint64_t body = 0;  // the offset of its content in source()
        uint64_t length = 0;
        bool in_chunk = false;
    };
    enum class Taken { kFrame, kSkipped, kDamaged };

    bool next_record(Record& record, std::string& error);
    struct ChunkHead {
        uint64_t uncompressed_size = 0;
        uint32_t crc = 0;
        uint64_t name_size = 0;
        std::string name;  // at most kShownName bytes of it
        uint64_t records_at = 0, records_size = 0;
    };

    bool read_chunk_head(const Record& record, ChunkHead& head, std::string& error);
    bool enter_chunk(const Record& record, std::string& error);
    bool decompress_chunk(const Record& record, const ChunkHead& head, std::string& error);
    void leave_chunk();
    ByteSource& source() { return held_ ? *held_ : *bytes_; }
    bool read_held(const Record& record, const char* what, std::vector<unsigned char>& body, std::string& error);
    bool take_channel(const Record& record, std::string& error);
    bool take_metadata(const Record& record, std::string& error);
    Taken take_message(const Record& record, Frame& frame, std::string& error);
    bool fail(std::string& error, const std::string& what, uint64_t at);
    // A cut at `at` outside any chunk: the end of an unfinished file, else damage.
    bool cut(std::string& error, const std::string& what, uint64_t at);
    Taken damage(std::string& error, const std::string& what, uint64_t at);

    std::unique_ptr<ByteSource> bytes_;
    std::string name_;
    uint64_t at_;             // the next record, in source()
    uint64_t chunk_end_ = 0;  // the end of the chunk being walked, 0 outside one
    // A decompressed chunk being walked: its records, the source over them,
    // the chunk's offset in the file and where the file's records go on.
    std::vector<unsigned char> chunk_data_, compressed_;
    std::unique_ptr<ByteSource> held_;
    uint64_t held_at_ = 0, resume_at_ = 0;
    bool ended_ = false;       // the Data End record was read, or the cut of a truncated file
    bool finished_ = false;    // the file ends with the magic its writer writes last
    bool have_start_ = false;  // the first frame's log time is known
    uint64_t start_ns_ = 0;
    std::vector<std::pair<uint16_t, int32_t>> channels_;  // MCAP channel id, device channel
    Metadata metadata_;
};

}  // namespace kiv::recording
