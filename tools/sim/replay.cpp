/*
 * Loads a whole recording into memory and turns it into tracks of ready-to-send frames, one track
 * per channel. load_replay() picks the format by the first bytes: MCAP data goes to McapLoader,
 * which walks the records and may step into chunks, and anything else must be the one-channel
 * format, read in a single loop. Both paths check a length against the bytes left before using it,
 * and both give up with an error at the first damaged frame instead of keeping part of the file.
 * Each track ends in set_loop(), which needs at least one frame.
 */
#include "replay.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <fstream>
#include <iterator>

#include "stream_frames.h"

namespace kiv::sim {
namespace {

constexpr char kMagic[8] = {'K', 'I', 'V', 'R', 'E', 'C', '0', '1'};
constexpr size_t kFileHeaderSize = 32;
constexpr size_t kTimeSize = 8;
constexpr uint32_t kLargestPayload = 5242880;

constexpr uint8_t kMcapMagic[8] = {0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};
constexpr uint8_t kOpChannel = 0x04, kOpMessage = 0x05, kOpChunk = 0x06, kOpDataEnd = 0x0F;

// Lowest byte first: 0x10 0x27 gives 16 + 39 * 256 = 10000. At most 8 bytes fit, and the caller
// must have checked that they exist.
uint64_t read_le(const uint8_t* p, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(p[i]) << (8 * i);
    return value;
}

// The loop period of a track: its span plus one typical gap.
void set_loop(ReplayTrack* track)
{
    const uint64_t first = track->frames.front().receive_ns, last = track->frames.back().receive_ns;
    const uint64_t span = last > first ? last - first : 0;
    const size_t count = track->frames.size();
    // Frames at 0, 10 and 20 ms have a span of 20 ms and a typical gap of 20 / 2 = 10 ms, so the
    // loop is 30 ms and the first frame does not fall on the last. A single frame, or frames that
    // all bear one time, repeat after 10 ms.
    track->loop_ns = span + (count > 1 ? span / (count - 1) : 10'000'000);
    if (track->loop_ns == 0) track->loop_ns = 10'000'000;
}

// Walks MCAP records [at, end): channels by id, messages into their tracks.
class McapLoader {
public:
    explicit McapLoader(const std::vector<uint8_t>& data) : data_(data) {}

    bool load(std::string* error) { return walk(sizeof kMcapMagic, data_.size(), true, error); }
    // Moves the frames out, so it can be called usefully just once, after load() has succeeded.
    std::vector<ReplayTrack> tracks()
    {
        std::vector<ReplayTrack> out;
        for (auto& [channel, track] : tracks_) out.push_back(std::move(track));
        return out;
    }

private:
    bool walk(size_t at, size_t end, bool top, std::string* error)
    {
        while (at < end) {
            if (end - at < 9) return fail("a record is cut short", error);
            const uint8_t opcode = data_[at];
            const uint64_t length = read_le(data_.data() + at + 1, 8);
            // Compared by subtraction, since at + 9 + length could wrap for a huge length; the
            // check before it keeps end - at - 9 from going below zero.
            if (length > end - at - 9) return fail("a record is cut short", error);
            const uint8_t* body = data_.data() + at + 9;
            // Ends the walk successfully; later records are not looked at. Within a chunk the end
            // of its bytes ends the walk instead.
            if (top && opcode == kOpDataEnd) return true;
            if (opcode == kOpChannel && !channel(body, length, error)) return false;
            if (opcode == kOpMessage && !message(body, length, error)) return false;
            if (opcode == kOpChunk && !chunk(body, length, at + 9, error)) return false;
            at += 9 + length;
        }
        return top ? fail("the file ends before its data end record", error) : true;
    }

    bool channel(const uint8_t* p, uint64_t n, std::string* error)
    {
        if (n < 8) return fail("damaged channel record", error);
        const uint16_t id = static_cast<uint16_t>(read_le(p, 2));
        const uint64_t topic_size = read_le(p + 4, 4);
        if (topic_size > n - 8) return fail("damaged channel record", error);
        const std::string topic(reinterpret_cast<const char*>(p + 8), topic_size);
        const std::string prefix = "/kiv/channel/";
        // Other topics get no id here, and message() skips messages whose id is unknown, so a
        // channel record has to come before its messages.
        if (topic.compare(0, prefix.size(), prefix) == 0) ids_[id] = std::atoi(topic.c_str() + prefix.size());
        return true;
    }

    bool message(const uint8_t* p, uint64_t n, std::string* error)
    {
        constexpr uint64_t kFixed = 2 + 4 + 8 + 8;
        if (n < kFixed + kFrameHeaderSize) return fail("a message is not a frame", error);
        auto id = ids_.find(static_cast<uint16_t>(read_le(p, 2)));
        if (id == ids_.end()) return true;
        const uint8_t* frame_bytes = p + kFixed;
        const FrameHeader header = decode_frame_header(frame_bytes);
        // The header's length must fill the record exactly: with the 22 fixed bytes and the
        // 32-byte header, a 28-byte payload needs n = 82.
        if (header.magic != kFrameMagic || header.length > kLargestPayload ||
            header.length != n - kFixed - kFrameHeaderSize)
            return fail("a message is not a frame", error);
        ReplayTrack& track = tracks_[id->second];
        track.channel = id->second;
        ReplayFrame frame;
        frame.receive_ns = read_le(p + 6, 8);
        frame.bytes.assign(frame_bytes, frame_bytes + n - kFixed);
        track.frames.push_back(std::move(frame));
        return true;
    }

    bool chunk(const uint8_t* p, uint64_t n, size_t offset, std::string* error)
    {
        if (n < 8 + 8 + 8 + 4 + 4) return fail("damaged chunk", error);
        const uint64_t compression_size = read_le(p + 28, 4);
        if (compression_size != 0) return fail("compressed chunks are not read", error);
        if (n < 32 + 8) return fail("damaged chunk", error);
        const uint64_t records = read_le(p + 32, 8);
        if (records != n - 40) return fail("damaged chunk", error);
        // offset is the place of the chunk body in data_, so the nested walk works with positions
        // in the whole file. The records start 40 bytes in, after 32 bytes of fixed fields with an
        // empty compression name and the 8-byte size.
        return walk(offset + 40, offset + 40 + records, false, error);
    }

    static bool fail(const std::string& what, std::string* error)
    {
        *error = what;
        return false;
    }

    const std::vector<uint8_t>& data_;
    std::map<uint16_t, int> ids_;
    std::map<int, ReplayTrack> tracks_;
};

std::shared_ptr<const Replay> load_mcap(const std::string& path, const std::vector<uint8_t>& data, std::string* error)
{
    McapLoader loader(data);
    if (!loader.load(error)) {
        *error = path + ": " + *error;
        return nullptr;
    }
    auto replay = std::make_shared<Replay>();
    replay->tracks = loader.tracks();
    if (replay->tracks.empty()) {
        *error = path + " holds no frame";
        return nullptr;
    }
    // Message records may come in any order; the recorded rhythm needs time order.
    for (ReplayTrack& track : replay->tracks) {
        // Stable, so frames with equal times keep their order in the file.
        std::stable_sort(track.frames.begin(), track.frames.end(),
                         [](const ReplayFrame& a, const ReplayFrame& b) { return a.receive_ns < b.receive_ns; });
        set_loop(&track);
    }
    return replay;
}

}  // namespace

const ReplayTrack* Replay::track(int channel) const
{
    for (const ReplayTrack& t : tracks)
        if (t.channel == channel) return &t;
    return nullptr;
}

std::shared_ptr<const Replay> load_replay(const std::string& path, std::string* error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot open " + path;
        return nullptr;
    }
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (data.size() >= sizeof kMcapMagic && std::memcmp(data.data(), kMcapMagic, sizeof kMcapMagic) == 0)
        return load_mcap(path, data, error);
    if (data.size() < kFileHeaderSize || std::memcmp(data.data(), kMagic, sizeof kMagic) != 0 ||
        read_le(data.data() + 8, 4) != 1) {
        *error = path + " is not a stream recording";
        return nullptr;
    }
    auto replay = std::make_shared<Replay>();
    ReplayTrack track;
    track.channel = static_cast<int32_t>(read_le(data.data() + 12, 4));
    size_t at = kFileHeaderSize;
    while (at < data.size()) {
        if (data.size() - at < kTimeSize + kFrameHeaderSize) {
            *error = path + ": the recording ends inside a frame";
            return nullptr;
        }
        const uint8_t* head = data.data() + at + kTimeSize;
        const FrameHeader header = decode_frame_header(head);
        // The subtraction cannot wrap, as the check above left room for the time and the header. A
        // 28-byte payload makes a record of 8 + 32 + 28 = 68 bytes.
        if (header.magic != kFrameMagic || header.length > kLargestPayload ||
            data.size() - at - kTimeSize - kFrameHeaderSize < header.length) {
            *error = path + ": damaged frame record at byte " + std::to_string(at);
            return nullptr;
        }
        ReplayFrame frame;
        frame.receive_ns = read_le(data.data() + at, 8);
        frame.bytes.assign(head, head + kFrameHeaderSize + header.length);
        at += kTimeSize + frame.bytes.size();
        track.frames.push_back(std::move(frame));
    }
    if (track.frames.empty()) {
        *error = path + " holds no frame";
        return nullptr;
    }
    set_loop(&track);
    replay->tracks.push_back(std::move(track));
    return replay;
}

}  // namespace kiv::sim
