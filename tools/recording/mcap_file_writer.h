// A small writer of the MCAP container as include/kiv_recording.h lays it
// out (mcap_writer.h puts the frames in it). Records go out as they come;
// messages gather in an uncompressed chunk that is written, with its message
// indexes, once it holds about 1 MiB or spans a second of log time, and
// close() writes the last chunk, the summary with its indexes and the footer.
// Each chunk is handed to the file system at once, so that a full disk shows
// within about a second even on a slow channel; the first failure ends the
// writing and error() keeps its errno.
//
// At disk speed the cost is in the bytes, so each byte of a message is
// copied once (into the chunk, whose buffer and compressor are kept from
// chunk to chunk; not at all when it makes an uncompressed chunk on its
// own) and read once for the CRCs: the chunk's CRC is taken as
// the message goes in, and an uncompressed chunk's records enter the data
// section's CRC through that CRC rather than a second pass.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "chunk_compression.h"

namespace kiv::recording {

class McapFileWriter {
public:
    using StringMap = std::map<std::string, std::string>;

    ~McapFileWriter();
    // Writes the magic and the Header record; chunks are compressed as given.
    bool open(const std::string& path, const std::string& profile, const std::string& library,
              Compression compression = Compression::kNone, int level = 0);
    bool add_metadata(const std::string& name, const StringMap& values);
    // Schema ids start at 1; 0 is a channel without a schema.
    bool add_schema(uint16_t id, const std::string& name, const std::string& encoding, const std::string& text);
    bool add_channel(uint16_t id, uint16_t schema, const std::string& topic, const std::string& encoding,
                     const StringMap& metadata);
    // The message's data is `head` then `payload`.
    bool add_message(uint16_t channel, uint32_t sequence, uint64_t log_time, uint64_t publish_time,
                     const unsigned char* head, size_t head_size, const unsigned char* payload, size_t payload_size);
    // Hands what was written so far to the file system; false when any write failed.
    bool flush();
    // Finishes the file; false when any write failed (a failure may show only here).
    bool close();
    int error() const { return error_; }

    uint64_t message_count() const { return message_count_; }

private:
    struct ChunkIndex {
        uint64_t start_time, end_time, offset, length, index_length, compressed_size, records_size;
        std::map<uint16_t, uint64_t> index_offsets;
    };
    struct MetadataIndex {
        uint64_t offset, length;
        std::string name;
    };

    void put(const std::vector<unsigned char>& bytes) { put(bytes.data(), bytes.size()); }
    void put(const unsigned char* bytes, size_t size);
    // Bytes whose CRC is known already.
    void put(const unsigned char* bytes, size_t size, uint32_t crc);
    void write_out(const unsigned char* bytes, size_t size);
    void note_failure();
    bool flush_chunk();
    ChunkIndex put_chunk_head(uint64_t uncompressed_size, uint32_t crc, uint64_t records_size);
    bool put_lone_message(uint16_t channel, uint64_t log_time, const unsigned char* fixed, size_t fixed_size,
                          const unsigned char* head, size_t head_size, const unsigned char* payload,
                          size_t payload_size);
    void put_message_indexes(ChunkIndex& index);
    std::vector<unsigned char> summary();

    std::FILE* file_ = nullptr;
    int error_ = 0;
    uint64_t offset_ = 0;
    uint32_t data_crc_ = 0;
    // The open chunk: its records and, per channel, (log time, offset) pairs.
    // A channel's list stays, emptied, from chunk to chunk.
    std::vector<unsigned char> chunk_;
    uint32_t chunk_crc_ = 0;
    std::map<uint16_t, std::vector<std::pair<uint64_t, uint64_t>>> chunk_messages_;
    uint64_t chunk_start_ = 0, chunk_end_ = 0;
    std::vector<std::vector<unsigned char>> schema_records_, channel_records_;
    Compression compression_ = Compression::kNone;
    int level_ = 0;
    ChunkCompressor compressor_;
    std::vector<ChunkIndex> chunks_;
    std::vector<MetadataIndex> metadata_;
    std::map<uint16_t, uint64_t> channel_counts_;
    uint64_t message_count_ = 0, first_time_ = 0, last_time_ = 0;
    size_t summary_offsets_at_ = 0;
};

}  // namespace kiv::recording
