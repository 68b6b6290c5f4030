#include "mcap_file_writer.h"

#include <algorithm>
#include <cerrno>

#include "crc.h"
#include "little_endian.h"
#include "mcap_builder.h"
#include "mcap_format.h"

namespace kiv::recording {

using namespace mcap;

namespace {

constexpr size_t kChunkTarget = 1 << 20;
constexpr uint64_t kChunkSpanNs = 1'000'000'000;

}  // namespace

McapFileWriter::~McapFileWriter()
{
    if (file_) std::fclose(file_);
}

// Keeps the errno of the first failure; a failed write without one (a short
// count alone) reads as EIO.
void McapFileWriter::note_failure()
{
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
}

void McapFileWriter::put(const std::vector<unsigned char>& bytes)
{
    if (!file_ || error_ != 0) return;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) note_failure();
    data_crc_ = crc_update(data_crc_, bytes.data(), bytes.size());
    offset_ += bytes.size();
}

bool McapFileWriter::open(const std::string& path, const std::string& profile, const std::string& library,
                          Compression compression, int level)
{
    compression_ = compression;
    level_ = level;
    errno = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        note_failure();
        return false;
    }
    put(std::vector<unsigned char>(kMagic, kMagic + sizeof kMagic));
    Builder header;
    header.string(profile);
    header.string(library);
    put(header.record(kHeader));
    return error_ == 0;
}

bool McapFileWriter::add_metadata(const std::string& name, const StringMap& values)
{
    Builder body;
    body.string(name);
    body.string_map(values);
    const std::vector<unsigned char> record = body.record(kMetadata);
    metadata_.push_back({offset_, record.size(), name});
    put(record);
    return error_ == 0;
}

bool McapFileWriter::add_schema(uint16_t id, const std::string& name, const std::string& encoding,
                                const std::string& text)
{
    Builder body;
    body.u16(id);
    body.string(name);
    body.string(encoding);
    body.string(text);
    schema_records_.push_back(body.record(kSchema));
    put(schema_records_.back());
    return error_ == 0;
}

bool McapFileWriter::add_channel(uint16_t id, uint16_t schema, const std::string& topic, const std::string& encoding,
                                 const StringMap& metadata)
{
    Builder body;
    body.u16(id);
    body.u16(schema);
    body.string(topic);
    body.string(encoding);
    body.string_map(metadata);
    channel_records_.push_back(body.record(kChannel));
    channel_counts_[id] = 0;
    put(channel_records_.back());
    return error_ == 0;
}

bool McapFileWriter::add_message(uint16_t channel, uint32_t sequence, uint64_t log_time, uint64_t publish_time,
                                 const unsigned char* head, size_t head_size, const unsigned char* payload,
                                 size_t payload_size)
{
    Builder body;
    body.u16(channel);
    body.u32(sequence);
    body.u64(log_time);
    body.u64(publish_time);
    body.bytes(head, head_size);
    body.bytes(payload, payload_size);
    const std::vector<unsigned char> record = body.record(kMessage);

    if (chunk_.empty() || log_time < chunk_start_) chunk_start_ = log_time;
    if (chunk_.empty() || log_time > chunk_end_) chunk_end_ = log_time;
    chunk_messages_[channel].push_back({log_time, chunk_.size()});
    chunk_.insert(chunk_.end(), record.begin(), record.end());

    if (message_count_ == 0 || log_time < first_time_) first_time_ = log_time;
    if (message_count_ == 0 || log_time > last_time_) last_time_ = log_time;
    ++message_count_;
    ++channel_counts_[channel];
    if ((chunk_.size() >= kChunkTarget || chunk_end_ - chunk_start_ >= kChunkSpanNs) && flush_chunk()) flush();
    return error_ == 0;
}

bool McapFileWriter::flush_chunk()
{
    if (chunk_.empty()) return true;
    const unsigned char* records = chunk_.data();
    size_t records_size = chunk_.size();
    if (compression_ != Compression::kNone) {
        if (!compress(compression_, level_, chunk_.data(), chunk_.size(), compressed_)) {
            if (error_ == 0) error_ = EIO;
            return false;
        }
        records = compressed_.data();
        records_size = compressed_.size();
    }
    ChunkIndex index{chunk_start_, chunk_end_, offset_, 0, 0, records_size, chunk_.size(), {}};
    Builder body;
    body.data.reserve(kChunkFixedSize + 8 + records_size);
    body.u64(chunk_start_);
    body.u64(chunk_end_);
    body.u64(chunk_.size());
    body.u32(crc_update(0, chunk_.data(), chunk_.size()));
    body.string(compression_name(compression_));
    body.u64(records_size);
    body.bytes(records, records_size);
    const std::vector<unsigned char> record = body.record(kChunk);
    index.length = record.size();
    put(record);

    const uint64_t indexes_start = offset_;
    for (auto& [channel, entries] : chunk_messages_) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        Builder entry;
        entry.u16(channel);
        entry.u32(static_cast<uint32_t>(entries.size() * 16));
        for (const auto& [time, at] : entries) {
            entry.u64(time);
            entry.u64(at);
        }
        index.index_offsets[channel] = offset_;
        put(entry.record(kMessageIndex));
    }
    index.index_length = offset_ - indexes_start;
    chunks_.push_back(index);
    chunk_.clear();
    chunk_messages_.clear();
    return error_ == 0;
}

bool McapFileWriter::flush()
{
    if (!file_ || error_ != 0) return error_ == 0;
    errno = 0;
    if (std::fflush(file_) != 0) note_failure();
    return error_ == 0;
}

std::vector<unsigned char> McapFileWriter::summary()
{
    // Each group: its first offset (relative to the summary) and its records.
    struct Group {
        unsigned char opcode;
        uint64_t start, length;
    };
    std::vector<unsigned char> out;
    std::vector<Group> groups;
    auto group = [&](unsigned char opcode, const std::vector<std::vector<unsigned char>>& records) {
        if (records.empty()) return;
        Group g{opcode, out.size(), 0};
        for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
        g.length = out.size() - g.start;
        groups.push_back(g);
    };
    group(kSchema, schema_records_);
    group(kChannel, channel_records_);

    Builder stats;
    stats.u64(message_count_);
    stats.u16(static_cast<uint16_t>(schema_records_.size()));
    stats.u32(static_cast<uint32_t>(channel_records_.size()));
    stats.u32(0);  // attachments
    stats.u32(static_cast<uint32_t>(metadata_.size()));
    stats.u32(static_cast<uint32_t>(chunks_.size()));
    stats.u64(first_time_);
    stats.u64(last_time_);
    stats.channel_map(channel_counts_);
    group(kStatistics, {stats.record(kStatistics)});

    std::vector<std::vector<unsigned char>> chunk_records;
    for (const ChunkIndex& c : chunks_) {
        Builder body;
        body.u64(c.start_time);
        body.u64(c.end_time);
        body.u64(c.offset);
        body.u64(c.length);
        body.channel_map(c.index_offsets);
        body.u64(c.index_length);
        body.string(compression_name(compression_));
        body.u64(c.compressed_size);
        body.u64(c.records_size);
        chunk_records.push_back(body.record(kChunkIndex));
    }
    group(kChunkIndex, chunk_records);

    std::vector<std::vector<unsigned char>> metadata_records;
    for (const MetadataIndex& m : metadata_) {
        Builder body;
        body.u64(m.offset);
        body.u64(m.length);
        body.string(m.name);
        metadata_records.push_back(body.record(kMetadataIndex));
    }
    group(kMetadataIndex, metadata_records);

    // Summary Offset records follow; their start is recorded by the caller.
    summary_offsets_at_ = out.size();
    for (const Group& g : groups) {
        Builder body;
        body.u8(g.opcode);
        body.u64(offset_ + g.start);
        body.u64(g.length);
        const std::vector<unsigned char> r = body.record(kSummaryOffset);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

bool McapFileWriter::close()
{
    if (!file_) return error_ == 0;
    flush_chunk();
    Builder end;
    end.u32(data_crc_);
    put(end.record(kDataEnd));

    const uint64_t summary_start = offset_;
    const std::vector<unsigned char> section = summary();
    const uint64_t summary_offset_start = summary_start + summary_offsets_at_;
    Builder footer;
    footer.u64(summary_start);
    footer.u64(summary_offset_start);
    footer.u32(0);
    std::vector<unsigned char> footer_record = footer.record(kFooter);
    // The summary CRC covers the summary and the footer up to the CRC itself.
    uint32_t crc = crc_update(0, section.data(), section.size());
    crc = crc_update(crc, footer_record.data(), footer_record.size() - 4);
    put_le(footer_record.data() + footer_record.size() - 4, crc, 4);
    put(section);
    put(footer_record);
    put(std::vector<unsigned char>(kMagic, kMagic + sizeof kMagic));
    errno = 0;
    if (std::fclose(file_) != 0) note_failure();
    file_ = nullptr;
    return error_ == 0;
}

}  // namespace kiv::recording
