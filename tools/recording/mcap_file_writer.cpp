/*
 * Turns records into an MCAP file that is written strictly forward, with no seeking back. open()
 * comes first, then channels before their messages, and close() last. Messages gather in chunk_
 * until flush_chunk() writes them with their indexes, while schema, channel and metadata records
 * go to the file at once and so land ahead of messages still waiting. offset_ and data_crc_ follow
 * the bytes as they go out; the offsets noted on the way become the summary that close() appends.
 * The first failure stays in error_ and turns later writes into no-ops, so a sequence of writes
 * needs just one test at its end.
 */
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

// A threshold, not a cap: it is tested after a record went in. With 1,000,000 bytes held, a record
// of 100,000 more gives a chunk of 1,100,000.
constexpr size_t kChunkTarget = 1 << 20;
constexpr uint64_t kChunkSpanNs = 1'000'000'000;

}  // namespace

// Without close(), messages still in chunk_ are dropped and the file has no data end, summary or
// closing magic; McapReader then treats it as unfinished. After close() file_ is null and nothing
// is left to do.
McapFileWriter::~McapFileWriter()
{
    if (file_) std::fclose(file_);
}

// Keeps the errno of the first failure; a failed write without one (a short
// count alone) reads as EIO.
void McapFileWriter::note_failure()
{
    // errno may hold a stale value from an unrelated call, so callers set it to 0 just before the
    // call they check.
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
}

void McapFileWriter::write_out(const unsigned char* bytes, size_t size)
{
    if (!file_ || error_ != 0 || size == 0) return;
    errno = 0;
    if (std::fwrite(bytes, 1, size, file_) != size) note_failure();
    // The file is created empty and written in order, so this count is the file position of the
    // next byte, which the indexes record.
    offset_ += size;
}

// For bytes up to the Data End record, which the data section's CRC must cover. What follows that
// record goes through write_out() directly.
void McapFileWriter::put(const unsigned char* bytes, size_t size)
{
    write_out(bytes, size);
    data_crc_ = crc_update(data_crc_, bytes, size);
}

void McapFileWriter::put(const unsigned char* bytes, size_t size, uint32_t crc)
{
    write_out(bytes, size);
    // Yields the CRC of the joined bytes from the two CRCs and the second part's length, without
    // reading the bytes again.
    data_crc_ = crc_combine(data_crc_, crc, size);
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
    put(kMagic, sizeof kMagic);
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
    // Must come before put(): offset_ is still the record's first byte here and moves past it with
    // the write.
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
    // The finished record is kept because summary() repeats the same bytes near the file's end.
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
    // The zero entry lists a channel in the statistics even if no message follows. It would also
    // wipe a count already running, so a channel is added once, before its first message.
    channel_counts_[id] = 0;
    put(channel_records_.back());
    return error_ == 0;
}

// The record goes straight into the chunk, the message's only copy on this
// side of the file system, or, when it is a chunk's worth on its own and
// uncompressed, straight to the file.
bool McapFileWriter::add_message(uint16_t channel, uint32_t sequence, uint64_t log_time, uint64_t publish_time,
                                 const unsigned char* head, size_t head_size, const unsigned char* payload,
                                 size_t payload_size)
{
    unsigned char fixed[kRecordHeadSize + kMessageFixedSize];
    fixed[0] = kMessage;
    // The length leaves out the record's own 9-byte opcode and length. With a head of 40 and a
    // payload of 1000 bytes it is 22 + 40 + 1000 = 1062, and the record takes 1071 bytes.
    put_le(fixed + 1, kMessageFixedSize + head_size + payload_size, 8);
    put_le(fixed + kRecordHeadSize, channel, 2);
    put_le(fixed + kRecordHeadSize + 2, sequence, 4);
    put_le(fixed + kRecordHeadSize + kMessageLogTimeAt, log_time, 8);
    put_le(fixed + kRecordHeadSize + kMessageLogTimeAt + 8, publish_time, 8);

    // Messages may come out of time order, so both ends are compared. The count must still be the
    // old one here, since 0 marks the first message, which sets both ends.
    if (message_count_ == 0 || log_time < first_time_) first_time_ = log_time;
    if (message_count_ == 0 || log_time > last_time_) last_time_ = log_time;
    ++message_count_;
    ++channel_counts_[channel];
    // The 31 fixed bytes count too, so head and payload need 1,048,545 bytes together to take this
    // path. Compressed recordings stay on the chunk path, as the compressor reads from chunk_.
    if (compression_ == Compression::kNone && sizeof fixed + head_size + payload_size >= kChunkTarget) {
        if (put_lone_message(channel, log_time, fixed, sizeof fixed, head, head_size, payload, payload_size)) flush();
        return error_ == 0;
    }

    // An empty chunk_ marks a new chunk whose old time range no longer counts, so both tests must
    // run before the record is inserted.
    if (chunk_.empty() || log_time < chunk_start_) chunk_start_ = log_time;
    if (chunk_.empty() || log_time > chunk_end_) chunk_end_ = log_time;
    // The offset is that of the record's opcode within the uncompressed records: 0 for the first
    // message, 1071 for the next if the first took 1071 bytes.
    chunk_messages_[channel].push_back({log_time, chunk_.size()});
    const size_t at = chunk_.size();
    chunk_.insert(chunk_.end(), fixed, fixed + sizeof fixed);
    if (head_size) chunk_.insert(chunk_.end(), head, head + head_size);
    if (payload_size) chunk_.insert(chunk_.end(), payload, payload + payload_size);
    // Taken while the record is still in the cache.
    chunk_crc_ = crc_update(chunk_crc_, chunk_.data() + at, chunk_.size() - at);
    // The span is between the lowest and highest log time, not time on the clock: messages logged
    // at 5.0 s and 6.0 s close the chunk, with the second one in it.
    if ((chunk_.size() >= kChunkTarget || chunk_end_ - chunk_start_ >= kChunkSpanNs) && flush_chunk()) flush();
    return error_ == 0;
}

// The chunk record's head, then its records as they lie (in the chunk
// buffer or the compressor's), then its message indexes.
bool McapFileWriter::flush_chunk()
{
    if (chunk_.empty()) return true;
    // These describe the bytes to write: the chunk itself, unless compress() points them at its
    // own output.
    const unsigned char* records = chunk_.data();
    size_t records_size = chunk_.size();
    if (compression_ != Compression::kNone &&
        !compressor_.compress(compression_, level_, chunk_.data(), chunk_.size(), records, records_size)) {
        // The compressor sets no errno of its own to keep, so its failure is recorded as EIO and
        // ends the writing.
        if (error_ == 0) error_ = EIO;
        return false;
    }
    ChunkIndex index = put_chunk_head(chunk_.size(), chunk_crc_, records_size);
    // The chunk's CRC is over uncompressed records, while data_crc_ covers the bytes in the file.
    // The two match only without compression; otherwise the compressed bytes need their own pass.
    if (compression_ == Compression::kNone)
        put(records, records_size, chunk_crc_);
    else
        put(records, records_size);
    // Fills in the index's offsets and length, so the copy into chunks_ has to come after it.
    put_message_indexes(index);
    chunks_.push_back(index);
    chunk_.clear();
    chunk_crc_ = 0;
    return error_ == 0;
}

// A chunk record up to its records, for the chunk of chunk_start_ to chunk_end_.
McapFileWriter::ChunkIndex McapFileWriter::put_chunk_head(uint64_t uncompressed_size, uint32_t crc,
                                                          uint64_t records_size)
{
    Builder body;
    body.u64(chunk_start_);
    body.u64(chunk_end_);
    body.u64(uncompressed_size);
    body.u32(crc);
    body.string(compression_name(compression_));
    body.u64(records_size);
    Builder head;
    head.u8(kChunk);
    // The records are counted although they are written later by the caller. Uncompressed, the
    // fields take 40 bytes, so 1000 bytes of records give a length of 1040 and a chunk record of
    // 1049.
    head.u64(body.data.size() + records_size);
    head.bytes(body.data.data(), body.data.size());
    // Built before the put() so that offset_ is the chunk's start. Mind the names: the field
    // compressed_size takes the parameter records_size, and the field records_size takes the
    // uncompressed size. The index length stays 0 until put_message_indexes().
    ChunkIndex index{chunk_start_, chunk_end_,        offset_, head.data.size() + records_size, 0,
                     records_size, uncompressed_size, {}};
    put(head.data);
    return index;
}

// A message of a chunk's size or more, uncompressed, gets a chunk of its
// own, written from where its bytes lie: the chunk would only be a copy.
bool McapFileWriter::put_lone_message(uint16_t channel, uint64_t log_time, const unsigned char* fixed,
                                      size_t fixed_size, const unsigned char* head, size_t head_size,
                                      const unsigned char* payload, size_t payload_size)
{
    // The waiting chunk goes first, which keeps the messages in order and frees chunk_start_,
    // chunk_end_ and chunk_messages_ for use here.
    if (!flush_chunk()) return false;
    const uint64_t size = fixed_size + head_size + payload_size;
    // Chaining the three parts gives the CRC of the record as one run. It is needed before the
    // write because the chunk's head carries it.
    uint32_t crc = crc_update(0, fixed, fixed_size);
    crc = crc_update(crc, head, head_size);
    crc = crc_update(crc, payload, payload_size);
    chunk_start_ = chunk_end_ = log_time;
    ChunkIndex index = put_chunk_head(size, crc, size);
    // write_out() leaves data_crc_ alone; the three parts enter it together below through the CRC
    // already taken.
    write_out(fixed, fixed_size);
    write_out(head, head_size);
    write_out(payload, payload_size);
    data_crc_ = crc_combine(data_crc_, crc, size);
    chunk_messages_[channel].push_back({log_time, 0});
    put_message_indexes(index);
    chunks_.push_back(index);
    return error_ == 0;
}

void McapFileWriter::put_message_indexes(ChunkIndex& index)
{
    const uint64_t indexes_start = offset_;
    for (auto& [channel, entries] : chunk_messages_) {
        // Lists outlive their chunk, so an empty one is a channel with no message in this chunk.
        if (entries.empty()) continue;
        // Sorts by log time and keeps file order among equal times: (7, 0), (5, 100), (7, 200)
        // becomes (5, 100), (7, 0), (7, 200).
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        Builder entry;
        entry.u16(channel);
        // The array's size in bytes, not its count: two u64 per entry, so 3 entries give 48.
        entry.u32(static_cast<uint32_t>(entries.size() * 16));
        for (const auto& [time, at] : entries) {
            entry.u64(time);
            entry.u64(at);
        }
        index.index_offsets[channel] = offset_;
        put(entry.record(kMessageIndex));
        entries.clear();
    }
    index.index_length = offset_ - indexes_start;
}

bool McapFileWriter::flush()
{
    if (!file_ || error_ != 0) return error_ == 0;
    errno = 0;
    // fwrite may leave bytes in the C library's buffer, so an error such as a full disk can first
    // show here.
    if (std::fflush(file_) != 0) note_failure();
    return error_ == 0;
}

// Builds the section in memory without writing it. offset_ must already be where the section will
// start, and summary_offsets_at_ is valid only after the call.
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
        // A group without records gets no Summary Offset record either.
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
        // Turns the place within the section into one in the file: with the section at 5000, a
        // group starting at 300 is at 5300.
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
    // The result can be passed over: a failure stays in error_, which stops the writes below and
    // sets the return value.
    flush_chunk();
    Builder end;
    // Read before put() adds this very record, so the value covers the file from its first byte up
    // to the Data End record.
    end.u32(data_crc_);
    put(end.record(kDataEnd));

    const uint64_t summary_start = offset_;
    const std::vector<unsigned char> section = summary();
    const uint64_t summary_offset_start = summary_start + summary_offsets_at_;
    Builder footer;
    footer.u64(summary_start);
    footer.u64(summary_offset_start);
    // Holds the place of the CRC, which is patched in below once the footer's other bytes exist.
    footer.u32(0);
    std::vector<unsigned char> footer_record = footer.record(kFooter);
    // The summary CRC covers the summary and the footer up to the CRC itself.
    uint32_t crc = crc_update(0, section.data(), section.size());
    crc = crc_update(crc, footer_record.data(), footer_record.size() - 4);
    put_le(footer_record.data() + footer_record.size() - 4, crc, 4);
    write_out(section.data(), section.size());
    write_out(footer_record.data(), footer_record.size());
    // Written last, since McapReader takes this magic at the end as the sign of a finished file.
    write_out(kMagic, sizeof kMagic);
    errno = 0;
    // fclose writes out what is still buffered, so a late failure shows here. The handle is gone
    // even then, hence file_ is cleared in both cases.
    if (std::fclose(file_) != 0) note_failure();
    file_ = nullptr;
    return error_ == 0;
}

}  // namespace kiv::recording
