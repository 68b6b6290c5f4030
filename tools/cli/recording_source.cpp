/*
 * Gives both recording formats the same pull interface: open_recording() looks at the first eight
 * bytes, builds the matching source and opens it, and the caller then repeats next() until it
 * returns false. The one-channel source passes each call on to its reader. The MCAP source parses
 * records into a queue, because one chunk can yield many frames or none, and next() reads on from
 * the file only when that queue is empty. An error left empty marks the normal end.
 */
#include "recording_source.h"

#include <cstring>
#include <deque>

#include "kiv_recording.h"
#include "mcap_format.h"

namespace kiv::cli {

namespace {

class KivrecSource : public RecordingSource {
public:
    bool open(const std::string& path, std::string& error) { return reader_.open(path, error); }
    std::vector<int32_t> channels() const override { return {reader_.channel()}; }
    bool next(SourceFrame& frame, std::string& error) override
    {
        RecordedFrame recorded;
        if (!reader_.next(recorded, error)) return false;
        frame.channel = reader_.channel();
        frame.receive_ns = recorded.receive_ns;
        // The file stores times since its start, so the epoch time is a sum: start 5000 and
        // receive time 20 give 5020.
        frame.epoch_ns = reader_.start_ns() + recorded.receive_ns;
        frame.info = recorded.info;
        frame.payload = std::move(recorded.payload);
        return true;
    }

private:
    RecordingReader reader_;
};

// Walks the data section record by record; the messages of a chunk are
// taken from its records. Metadata and channels come before the first frame
// in the files kiv writes; the reader looks ahead to the first message to
// gather them.
class McapSource : public RecordingSource {
public:
    ~McapSource() override
    {
        // This also covers an open() that failed after fopen(), as the source is then destroyed
        // with the file still held.
        if (file_) std::fclose(file_);
    }

    bool open(const std::string& path, std::string& error)
    {
        path_ = path;
        file_ = std::fopen(path.c_str(), "rb");
        unsigned char magic[8];
        if (!file_ || std::fread(magic, 1, 8, file_) != 8 || std::memcmp(magic, mcap::kMagic, 8) != 0) {
            error = file_ ? path + " is not an MCAP file" : "cannot open " + path;
            return false;
        }
        // Gather channels and metadata up to the first message.
        while (pending_.empty() && !ended_) {
            // read_record() returns false both at the end of the data and on damage. Only damage
            // sets the error, so a recording without frames still opens; error must therefore come
            // in empty.
            if (!read_record(error)) return error.empty();
        }
        return true;
    }

    std::vector<int32_t> channels() const override
    {
        std::vector<int32_t> out;
        // The order is that of the MCAP ids, the keys of the map, which need not be the order in
        // the file.
        for (const auto& [id, channel] : channels_) out.push_back(channel);
        return out;
    }
    std::map<std::string, std::map<std::string, std::string>> metadata() const override { return metadata_; }

    bool next(SourceFrame& frame, std::string& error) override
    {
        while (pending_.empty()) {
            // ended_ matters only once the queue is empty, so frames queued before the end are
            // still handed out.
            if (ended_ || !read_record(error)) return false;
        }
        frame = std::move(pending_.front());
        pending_.pop_front();
        return true;
    }

private:
    // Reads one top-level record; false at the end of the data section or on damage.
    bool read_record(std::string& error)
    {
        unsigned char head[9];
        const size_t got = std::fread(head, 1, 9, file_);
        // Even a clean end of file is an error here, because a whole recording stops at a data end
        // or footer record first.
        if (got == 0) return damaged(error, "the recording ends before its data end record");
        mcap::Cursor h(head, got);
        const unsigned char opcode = static_cast<unsigned char>(h.uint(1));
        const uint64_t length = h.uint(8);
        // The length comes from the file, so anything above 2^34 bytes (16 GiB) is refused before
        // a buffer of that size is made.
        if (!h.ok() || length > (uint64_t(1) << 34)) return damaged(error, "damaged record");
        std::vector<unsigned char> body(static_cast<size_t>(length));
        if (length && std::fread(body.data(), 1, body.size(), file_) != body.size())
            return damaged(error, "the recording ends inside a record");
        if (opcode == mcap::kDataEnd || opcode == mcap::kFooter) {
            ended_ = true;
            return false;
        }
        return take(opcode, body.data(), body.size(), error);
    }

    // Handles one record, from the top level or from inside a chunk, and updates channels_,
    // metadata_ or pending_. True means carry on, also for records that were passed over; false
    // means damage, with the error set.
    bool take(unsigned char opcode, const unsigned char* p, size_t n, std::string& error)
    {
        mcap::Cursor c(p, n);
        if (opcode == mcap::kChannel) {
            const uint16_t id = static_cast<uint16_t>(c.uint(2));
            // Read only to move past it; the cursor has to consume fields in file order.
            c.uint(2);
            const std::string topic = c.string();
            const std::string encoding = c.string();
            auto meta = c.string_map();
            if (!c.ok()) return damaged(error, "damaged channel record");
            const std::string prefix = KIV_RECORDING_TOPIC_PREFIX;
            // Other topics are left out of channels_, which is how their messages are recognised
            // and skipped later. The device channel is the number after the prefix, not the MCAP
            // id.
            if (encoding == KIV_RECORDING_MESSAGE_ENCODING && topic.compare(0, prefix.size(), prefix) == 0)
                channels_[id] = std::atoi(topic.c_str() + prefix.size());
            return true;
        }
        if (opcode == mcap::kMetadata) {
            const std::string name = c.string();
            auto values = c.string_map();
            if (!c.ok()) return damaged(error, "damaged metadata record");
            metadata_[name] = values;
            return true;
        }
        if (opcode == mcap::kChunk) {
            // These four fields, 28 bytes in all, are stepped over to reach the compression name.
            c.uint(8);
            c.uint(8);
            c.uint(8);
            c.uint(4);
            const std::string compression = c.string();
            const uint64_t size = c.uint(8);
            // The records must fill the rest of the chunk exactly; a shorter or longer size counts
            // as damage.
            if (!c.ok() || size != c.left()) return damaged(error, "damaged chunk");
            if (!compression.empty()) return damaged(error, "chunks compressed with " + compression + " are not read");
            mcap::Cursor records(c.here(), c.left());
            while (records.left() > 0) {
                const unsigned char inner = static_cast<unsigned char>(records.uint(1));
                const uint64_t length = records.uint(8);
                if (!records.ok() || length > records.left()) return damaged(error, "damaged record in a chunk");
                const unsigned char* body = records.here();
                // The cursor moves past the body before it is parsed, so the next round starts at
                // the next record however much of this one take() reads.
                records.skip(static_cast<size_t>(length));
                // Going through take() again lets a channel defined inside a chunk register just
                // like one at the top level.
                if (!take(inner, body, static_cast<size_t>(length), error)) return false;
            }
            return true;
        }
        if (opcode == mcap::kMessage) {
            const uint16_t id = static_cast<uint16_t>(c.uint(2));
            c.uint(4);
            const uint64_t log_time = c.uint(8);
            c.uint(8);
            auto channel = channels_.find(id);
            if (!c.ok()) return damaged(error, "damaged message record");
            if (channel == channels_.end()) return true;  // another tool's topic
            SourceFrame frame;
            frame.channel = channel->second;
            // The order of the tests matters: the first ensures a full header is there to decode
            // and keeps the subtraction in the last from wrapping below zero.
            if (c.left() < KIV_RECORDING_HEADER_SIZE || !decode_wire_header(c.here(), frame.info) ||
                c.left() - KIV_RECORDING_HEADER_SIZE != frame.info.length)
                return damaged(error, "a message is not a frame (header and payload)");
            // The bytes are copied because p points into read_record()'s local buffer, which is
            // gone by the time next() hands the frame out.
            frame.payload.assign(c.here() + KIV_RECORDING_HEADER_SIZE, c.here() + c.left());
            // The first frame kept sets time zero. A separate flag is used so that a log time of 0
            // also counts as a start.
            if (!have_start_) start_ns_ = log_time, have_start_ = true;
            // Unsigned subtraction would wrap for a frame logged before the first one, so it gets
            // 0: with start 1000, a log time of 1500 gives 500 and 900 gives 0.
            frame.receive_ns = log_time >= start_ns_ ? log_time - start_ns_ : 0;
            frame.epoch_ns = log_time;
            pending_.push_back(std::move(frame));
            return true;
        }
        return true;  // indexes and records a reader may skip
    }

    bool damaged(std::string& error, const std::string& what)
    {
        error = path_ + ": " + what;
        return false;
    }

    std::string path_;
    std::FILE* file_ = nullptr;
    bool ended_ = false, have_start_ = false;
    uint64_t start_ns_ = 0;
    std::map<uint16_t, int32_t> channels_;
    std::map<std::string, std::map<std::string, std::string>> metadata_;
    std::deque<SourceFrame> pending_;
};

}  // namespace

std::unique_ptr<RecordingSource> open_recording(const std::string& path, std::string& error)
{
    // The probe only chooses the format; the chosen source opens the file again and reads from its
    // beginning.
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    if (!probe) {
        error = "cannot open " + path;
        return nullptr;
    }
    unsigned char magic[8] = {};
    const size_t got = std::fread(magic, 1, sizeof magic, probe);
    std::fclose(probe);
    if (got == 8 && std::memcmp(magic, mcap::kMagic, 8) == 0) {
        auto source = std::make_unique<McapSource>();
        if (!source->open(path, error)) return nullptr;
        return source;
    }
    // Whatever lacks the MCAP magic, including a file under eight bytes, goes to this reader,
    // which reports its own error.
    auto source = std::make_unique<KivrecSource>();
    if (!source->open(path, error)) return nullptr;
    return source;
}

}  // namespace kiv::cli
