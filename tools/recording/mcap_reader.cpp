/*
 * Pulls frames one at a time out of an MCAP file. read_frame() loops over next_record(), which
 * checks a record's bounds and steps at_ past it, and hands the record on by opcode: channel and
 * metadata records update the reader's tables, a chunk redirects the walk into its own records,
 * and a message on a known device channel ends the loop with a frame. at_ is a position in
 * source(), which is the file or a decompressed chunk in memory, so it must change together with
 * held_ and chunk_end_. Failures carry file offsets, while a cut in an unfinished file ends the
 * reading without an error.
 */
#include "mcap_reader.h"

#include <algorithm>

#include "chunk_compression.h"
#include "crc.h"
#include "kiv_recording.h"
#include "little_endian.h"
#include "mcap_cursor.h"
#include "mcap_format.h"
#include "read_error.h"
#include "wire_header.h"

namespace kiv::recording {

namespace {

// The message's fixed fields and the frame's wire header lie side by side, so take_message() gets
// both in one read.
constexpr uint64_t kFrameMessageHead = mcap::kMessageFixedSize + KIV_RECORDING_HEADER_SIZE;
// How much of an unread compression's name goes into the error.
constexpr uint32_t kShownName = 32;

// The N of "/kiv/channel/N"; -1 for any other topic.
int32_t device_channel_of(const std::string& topic)
{
    const std::string prefix = KIV_RECORDING_TOPIC_PREFIX;
    if (topic.compare(0, prefix.size(), prefix) != 0) return -1;
    const std::string digits = topic.substr(prefix.size());
    // Nine digits reach 999,999,999, which fits an int32_t; ten might not, and the conversion
    // below relies on this limit.
    if (digits.empty() || digits.size() > 9) return -1;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return -1;
    return static_cast<int32_t>(std::stol(digits));
}

std::string megabytes(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

McapReader::McapReader(std::unique_ptr<ByteSource> bytes, std::string name)
    : bytes_(std::move(bytes)), name_(std::move(name)), at_(sizeof mcap::kMagic)
{
    unsigned char tail[sizeof mcap::kMagic];
    const uint64_t size = bytes_->size();
    // The file must have room for two magics. In one of just 8 bytes the opening magic would also
    // be its last 8 bytes and pass for the closing one. A failed read leaves the file counted as
    // unfinished.
    finished_ = size >= 2 * sizeof tail && bytes_->read_at(size - sizeof tail, tail, sizeof tail) &&
                std::equal(tail, tail + sizeof tail, mcap::kMagic);
}

// Lists the channels whose records have been read so far. Several MCAP ids may lead to the same
// device channel, which is then listed once.
std::vector<int32_t> McapReader::channels() const
{
    std::vector<int32_t> out;
    for (const auto& [id, channel] : channels_)
        if (std::find(out.begin(), out.end(), channel) == out.end()) out.push_back(channel);
    return out;
}

bool McapReader::fail(std::string& error, const std::string& what, uint64_t at)
{
    error = damaged(name_, what, at);
    return false;
}

bool McapReader::cut(std::string& error, const std::string& what, uint64_t at)
{
    // In a finished file the closing magic is there, so missing bytes mean damage. Otherwise error
    // stays untouched, and ended_ makes later calls of read_frame() stop at once.
    if (finished_) return fail(error, what, at);
    note_truncation(name_, bytes_->size(), at);
    ended_ = true;
    return false;
}

McapReader::Taken McapReader::damage(std::string& error, const std::string& what, uint64_t at)
{
    fail(error, what, at);
    return Taken::kDamaged;
}

// Returns false both at the end and on damage; the two differ in that only damage sets error.
bool McapReader::read_frame(Frame& frame, std::string& error)
{
    Record record;
    while (!ended_ && next_record(record, error)) {
        bool ok = true;
        switch (record.opcode) {
        case mcap::kChunk: ok = enter_chunk(record, error); break;
        case mcap::kChannel: ok = take_channel(record, error); break;
        case mcap::kMetadata: ok = take_metadata(record, error); break;
        case mcap::kMessage: {
            const Taken taken = take_message(record, frame, error);
            if (taken == Taken::kFrame) return true;
            // A skipped message lets the loop go on to the next record; a damaged one leaves with
            // the error already set.
            ok = taken == Taken::kSkipped;
            break;
        }
        case mcap::kDataEnd:
        case mcap::kFooter:
            if (record.in_chunk) return fail(error, "a data end or footer record inside a chunk", record.at);
            ended_ = true;
            break;
        default: break;  // indexes, statistics, attachments: nothing a frame needs
        }
        if (!ok) return false;
    }
    return false;
}

void McapReader::leave_chunk()
{
    chunk_end_ = 0;
    // A chunk walked in place needs no more: at_ already stands on the record after it. After a
    // decompressed one at_ is an offset in memory and must return to the file.
    if (!held_) return;
    held_.reset();
    at_ = resume_at_;
}

bool McapReader::next_record(Record& record, std::string& error)
{
    // Comes before in_chunk is set, so that the record after a chunk is judged against the file's
    // end. It also leaves a chunk without records at once.
    if (chunk_end_ != 0 && at_ == chunk_end_) leave_chunk();
    record.in_chunk = chunk_end_ != 0;
    const uint64_t end = record.in_chunk ? chunk_end_ : bytes_->size();
    // Inside a decompressed chunk at_ is no file offset, so errors name the place of the chunk
    // instead.
    const uint64_t shown = held_ ? held_at_ : at_;
    const char* past =
        record.in_chunk ? "a record runs past the end of its chunk" : "a record runs past the end of the file";
    if (!record.in_chunk && at_ == end) return cut(error, "the file ends before its data end record", at_);
    unsigned char head[mcap::kRecordHeadSize];
    if (end - at_ < sizeof head) return record.in_chunk ? fail(error, past, shown) : cut(error, past, shown);
    if (!source().read_at(at_, head, sizeof head)) return fail(error, "a read failed", shown);
    record.at = shown;
    record.opcode = head[0];
    record.length = get_le(head + 1, 8);
    // Compared by subtraction, since at_ plus a damaged length could wrap around. The check above
    // left at least 9 bytes: with 100 remaining, a length of 91 fits and 92 does not.
    if (record.length > end - at_ - sizeof head) {
        // No writer of ours was writing a record larger than a reader takes:
        // such a length is damage even in an unfinished file.
        const bool cut_short = !record.in_chunk && record.length <= kLargestChunk;
        return cut_short ? cut(error, past, shown) : fail(error, past, shown);
    }
    record.body = at_ + sizeof head;
    // Steps past the record before it is handled, so skipping one takes no further work.
    // enter_chunk() moves at_ back to the chunk's first record, and decompress_chunk() saves this
    // value as the place to resume.
    at_ = record.body + record.length;
    return true;
}

// Walks the chunk's records in place: the next records read are its own.
// The fixed fields of a chunk and its compression's name, each checked
// against the chunk's length.
bool McapReader::read_chunk_head(const Record& record, ChunkHead& head, std::string& error)
{
    unsigned char fixed[mcap::kChunkCompressionAt + 4];
    // Keeps the subtractions below from wrapping: the fixed fields take 40 bytes, so a shorter
    // chunk cannot hold them.
    if (record.length < mcap::kChunkFixedSize) return fail(error, "a damaged chunk header", record.at);
    if (!bytes_->read_at(record.body, fixed, sizeof fixed)) return fail(error, "a read failed", record.at);
    head.uncompressed_size = get_le(fixed + mcap::kChunkUncompressedSizeAt, 8);
    head.crc = static_cast<uint32_t>(get_le(fixed + mcap::kChunkCrcAt, 4));
    head.name_size = get_le(fixed + mcap::kChunkCompressionAt, 4);
    if (head.name_size > record.length - mcap::kChunkFixedSize) return fail(error, "a damaged chunk header", record.at);
    unsigned char records_size[8];
    // The records' size comes after the name, so its place depends on the name's length and it
    // needs a read of its own.
    if (!bytes_->read_at(record.body + sizeof fixed + head.name_size, records_size, sizeof records_size))
        return fail(error, "a read failed", record.at);
    head.records_at = record.body + mcap::kChunkFixedSize + head.name_size;
    // What the fixed fields and the name leave over. In a chunk of 1044 bytes with a 4-byte name
    // the records start 44 bytes in and take 1000; the stored size must say the same.
    head.records_size = record.length - mcap::kChunkFixedSize - head.name_size;
    if (get_le(records_size, 8) != head.records_size) return fail(error, "a damaged chunk header", record.at);
    // name_size can be nearly as large as the chunk, so at most kShownName bytes are held. A
    // caller must look at name_size too, as name may be just a beginning.
    head.name.assign(static_cast<size_t>(std::min<uint64_t>(head.name_size, kShownName)), '\0');
    if (!head.name.empty() && !bytes_->read_at(record.body + sizeof fixed, head.name.data(), head.name.size()))
        return fail(error, "a read failed", record.at);
    return true;
}

// An uncompressed chunk's records are walked in place: the next records
// read are its own. A compressed one is decompressed first.
bool McapReader::enter_chunk(const Record& record, std::string& error)
{
    // One chunk_end_ and one resume_at_ hold the place of a single chunk, so a nested one would
    // overwrite the way back.
    if (record.in_chunk) return fail(error, "a chunk inside a chunk", record.at);
    if (record.length > kLargestChunk) return fail(error, "a chunk larger than " + megabytes(kLargestChunk), record.at);
    ChunkHead head;
    if (!read_chunk_head(record, head, error)) return false;
    if (head.name_size == 0) {
        if (head.uncompressed_size != head.records_size)
            return fail(error, "an uncompressed chunk whose size is not its records'", record.at);
        // at_ stood behind the chunk. From here next_record() takes the chunk's records, bounded
        // by chunk_end_, and goes on in the file once they are used up.
        at_ = head.records_at;
        chunk_end_ = record.body + record.length;
        return true;
    }
    // A name beyond kShownName was cut, so it is turned down by its length and not judged by the
    // part that was kept.
    if (head.name_size > kShownName || !known_compression(head.name)) {
        error = unreadable(
            name_, "a chunk compressed with \"" + head.name + "\" (only zstd, lz4 and uncompressed chunks are read)",
            record.at);
        return false;
    }
    // The size is the file's own claim, so it is limited before decompress() is asked for that
    // many bytes.
    if (head.uncompressed_size > kLargestChunk)
        return fail(error, "a chunk larger than " + megabytes(kLargestChunk) + " uncompressed", record.at);
    return decompress_chunk(record, head, error);
}

// Holds the chunk's records decompressed, then walks them from memory.
bool McapReader::decompress_chunk(const Record& record, const ChunkHead& head, std::string& error)
{
    // At most kLargestChunk bytes, because enter_chunk() has checked the record's length and the
    // records are a part of it.
    compressed_.resize(static_cast<size_t>(head.records_size));
    if (!compressed_.empty() && !bytes_->read_at(head.records_at, compressed_.data(), compressed_.size()))
        return fail(error, "a read failed", record.at);
    // decompress() answers with the text of what went wrong, or with an empty string on success.
    const std::string wrong =
        decompress(head.name, compressed_.data(), compressed_.size(), head.uncompressed_size, chunk_data_);
    if (!wrong.empty()) return fail(error, wrong, record.at);
    // A CRC of 0 is a writer that did not compute one.
    if (head.crc != 0 && crc32_of(chunk_data_.data(), chunk_data_.size()) != head.crc)
        return fail(error, "a chunk whose CRC does not match its records", record.at);
    // An empty chunk must not be entered: its chunk_end_ would be 0, which means outside a chunk.
    // at_ already stands behind it.
    if (chunk_data_.empty()) return true;
    held_ = memory_bytes(chunk_data_.data(), chunk_data_.size());
    held_at_ = record.at;
    // Saved before at_ turns into an offset in chunk_data_; leave_chunk() puts it back.
    resume_at_ = at_;
    at_ = 0;
    chunk_end_ = chunk_data_.size();
    return true;
}

bool McapReader::read_held(const Record& record, const char* what, std::vector<unsigned char>& body, std::string& error)
{
    // Checked before the resize, so that a damaged length does not ask for a huge buffer. The read
    // uses source(), as the record may lie in the file or in a decompressed chunk.
    if (record.length > kLargestHeldRecord)
        return fail(error, std::string("a ") + what + " record larger than " + megabytes(kLargestHeldRecord),
                    record.at);
    body.resize(static_cast<size_t>(record.length));
    if (!body.empty() && !source().read_at(record.body, body.data(), body.size()))
        return fail(error, "a read failed", record.at);
    return true;
}

bool McapReader::take_channel(const Record& record, std::string& error)
{
    std::vector<unsigned char> body;
    if (!read_held(record, "channel", body, error)) return false;
    mcap::Cursor c(body.data(), body.size());
    const uint16_t id = static_cast<uint16_t>(c.uint(2));
    // Read just to step over it: the fields have no fixed places, so they are taken in order. The
    // one ok() test after the last of them covers the whole record.
    c.uint(2);  // schema id
    const std::string topic = c.string();
    const std::string encoding = c.string();
    c.string_map();
    if (!c.ok()) return fail(error, "a damaged channel record", record.at);
    const int32_t channel = device_channel_of(topic);
    // A later record for the same id replaces the earlier one. If its topic or encoding is not a
    // device channel's, the id is dropped and its messages are skipped from then on.
    channels_.erase(
        std::remove_if(channels_.begin(), channels_.end(), [id](const auto& entry) { return entry.first == id; }),
        channels_.end());
    if (channel >= 0 && encoding == KIV_RECORDING_MESSAGE_ENCODING) channels_.emplace_back(id, channel);
    return true;
}

bool McapReader::take_metadata(const Record& record, std::string& error)
{
    std::vector<unsigned char> body;
    if (!read_held(record, "metadata", body, error)) return false;
    mcap::Cursor c(body.data(), body.size());
    const std::string name = c.string();
    auto values = c.string_map();
    if (!c.ok()) return fail(error, "a damaged metadata record", record.at);
    // A later record of the same name replaces the earlier values.
    metadata_[name] = std::move(values);
    return true;
}

McapReader::Taken McapReader::take_message(const Record& record, Frame& frame, std::string& error)
{
    if (record.length < mcap::kMessageFixedSize) return damage(error, "a damaged message record", record.at);
    unsigned char head[kFrameMessageHead];
    // A message shorter than both heads is no error yet: it may belong to another topic, which
    // shows only once its channel id is known.
    const size_t head_size = static_cast<size_t>(std::min<uint64_t>(record.length, sizeof head));
    if (!source().read_at(record.body, head, head_size)) return damage(error, "a read failed", record.at);
    const uint16_t id = static_cast<uint16_t>(get_le(head, 2));
    auto channel =
        std::find_if(channels_.begin(), channels_.end(), [id](const auto& entry) { return entry.first == id; });
    // Stands before the frame checks, because other topics' messages need not hold a wire header.
    if (channel == channels_.end()) return Taken::kSkipped;  // another tool's topic
    net_kiv_frame_info info{};
    if (head_size < sizeof head || !decode_wire_header(head + mcap::kMessageFixedSize, info))
        return damage(error, "a message that is not a frame", record.at);
    // Limits the payload before the buffer is sized from a number in the file.
    if (info.length > kLargestPayload)
        return damage(error, "a frame payload above " + std::to_string(kLargestPayload) + " bytes", record.at);
    // Cannot wrap, since a record shorter than the two heads was turned down above. Missing and
    // surplus bytes both count as damage.
    if (record.length - sizeof head != info.length)
        return damage(error, "a message that is not a frame (its length is not its header's)", record.at);
    frame.payload.resize(info.length);
    if (info.length && !source().read_at(record.body + sizeof head, frame.payload.data(), info.length))
        return damage(error, "a read failed", record.at);
    const uint64_t log_time = get_le(head + mcap::kMessageLogTimeAt, 8);
    // The first frame delivered sets the zero of receive_ns, even if a later one has an earlier
    // log time.
    if (!have_start_) start_ns_ = log_time, have_start_ = true;
    frame.channel = channel->second;
    // Frames logged before the first are held at 0, as the unsigned difference would wrap. With a
    // start of 5000, a log time of 5300 gives 300 and one of 4900 gives 0; epoch_ns keeps the full
    // time.
    frame.receive_ns = log_time >= start_ns_ ? log_time - start_ns_ : 0;
    frame.epoch_ns = log_time;
    frame.info = info;
    return Taken::kFrame;
}

}  // namespace kiv::recording
