// Compressed chunks that lie: about their uncompressed size, their CRC,
// their content. The reader decompresses no more than the chunk claims and
// no more than kLargestChunk, and every lie ends in the one damage text
// naming the chunk's offset; a chunk that tells the truth reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kiv_recording.h"
#include "recording/chunk_compression.h"
#include "recording/crc.h"
#include "recording/mcap_builder.h"
#include "recording/mcap_format.h"
#include "recording/reader.h"
#include "recording/wire_header.h"

namespace kiv::test {
namespace {

using Bytes = std::vector<unsigned char>;
using recording::Compression;
namespace mcap = recording::mcap;

// One frame message on device channel 0 (MCAP channel 1).
Bytes frame_message(uint32_t number, size_t payload_size)
{
    net_kiv_frame_info info{};
    info.value0 = number;
    info.length = static_cast<uint32_t>(payload_size);
    unsigned char head[KIV_RECORDING_HEADER_SIZE];
    recording::encode_wire_header(info, head);
    mcap::Builder body;
    body.u16(1);
    body.u32(number);
    body.u64(1000 + number);
    body.u64(1000 + number);
    body.bytes(head, sizeof head);
    const Bytes payload(payload_size, static_cast<unsigned char>(number));
    body.bytes(payload.data(), payload.size());
    return body.record(mcap::kMessage);
}

// What a chunk record says, each field free to lie.
struct ChunkFields {
    uint64_t uncompressed_size;
    uint32_t crc;
    std::string compression;
    Bytes records;  // as stored, compressed or not
};

ChunkFields honest(Compression compression, const Bytes& records)
{
    ChunkFields chunk{records.size(),
                      recording::crc32_of(records.data(), records.size()),
                      recording::compression_name(compression),
                      {}};
    EXPECT_TRUE(recording::compress(compression, 0, records.data(), records.size(), chunk.records));
    return chunk;
}

struct File {
    Bytes bytes;
    uint64_t chunk_at = 0;
};

// Magic, header, the channel, the chunk, the data end: all a reader needs.
File file_with(const ChunkFields& chunk)
{
    File file;
    file.bytes.assign(mcap::kMagic, mcap::kMagic + sizeof mcap::kMagic);
    auto put = [&](const Bytes& record) { file.bytes.insert(file.bytes.end(), record.begin(), record.end()); };
    mcap::Builder header;
    header.string("");
    header.string("test");
    put(header.record(mcap::kHeader));
    mcap::Builder channel;
    channel.u16(1);
    channel.u16(0);
    channel.string(KIV_RECORDING_TOPIC_PREFIX "0");
    channel.string(KIV_RECORDING_MESSAGE_ENCODING);
    channel.string_map({});
    put(channel.record(mcap::kChannel));
    mcap::Builder body;
    body.u64(1000);
    body.u64(2000);
    body.u64(chunk.uncompressed_size);
    body.u32(chunk.crc);
    body.string(chunk.compression);
    body.u64(chunk.records.size());
    body.bytes(chunk.records.data(), chunk.records.size());
    file.chunk_at = file.bytes.size();
    put(body.record(mcap::kChunk));
    mcap::Builder end;
    end.u32(0);
    put(end.record(mcap::kDataEnd));
    return file;
}

// Opens and reads to the end: the frames read and the error, if any.
std::string read_all(const File& file, size_t& frames)
{
    std::string error;
    frames = 0;
    auto reader =
        recording::open_recording(recording::memory_bytes(file.bytes.data(), file.bytes.size()), "input", error);
    if (!reader) return error;
    recording::Frame frame;
    while (reader->next(frame, error)) ++frames;
    return error;
}

Bytes three_frames()
{
    Bytes records;
    for (uint32_t i = 0; i < 3; ++i) {
        const Bytes m = frame_message(i, 5000);
        records.insert(records.end(), m.begin(), m.end());
    }
    return records;
}

struct HostileCase {
    const char* name;
    std::function<void(ChunkFields&)> lie;
    const char* what;  // the damage named; null: the chunk reads
};

const std::vector<HostileCase>& hostile_cases()
{
    static const std::vector<HostileCase> cases{
        {"Honest", [](ChunkFields&) {}, nullptr},
        {"ClaimsLessThanItHolds", [](ChunkFields& c) { c.uncompressed_size -= 1; },
         "larger than its uncompressed size"},
        {"ClaimsMoreThanItHolds", [](ChunkFields& c) { c.uncompressed_size += 1; },
         "smaller than its uncompressed size"},
        {"ClaimsNothing", [](ChunkFields& c) { c.uncompressed_size = 0; }, "larger than its uncompressed size"},
        {"ClaimsAboveTheLimit", [](ChunkFields& c) { c.uncompressed_size = recording::kLargestChunk + 1; },
         "a chunk larger than 16 MiB uncompressed"},
        {"ClaimsExabytes", [](ChunkFields& c) { c.uncompressed_size = ~uint64_t(0); },
         "a chunk larger than 16 MiB uncompressed"},
        {"WrongCrc", [](ChunkFields& c) { c.crc ^= 1; }, "a chunk whose CRC does not match its records"},
        {"Truncated", [](ChunkFields& c) { c.records.resize(c.records.size() / 2); }, "chunk"},
        {"FlippedByte", [](ChunkFields& c) { c.records[c.records.size() / 2] ^= 0x5A; }, "chunk"},
        {"Garbage", [](ChunkFields& c) { c.records.assign(64, 0xC3); }, "chunk"},
        {"Empty", [](ChunkFields& c) { c.records.clear(); }, "chunk"},
    };
    return cases;
}

TEST(HostileChunk, EveryLieIsDamageAtTheChunk)
{
    for (Compression compression : {Compression::kZstd, Compression::kLz4}) {
        for (const HostileCase& c : hostile_cases()) {
            SCOPED_TRACE(std::string(recording::compression_name(compression)) + " " + c.name);
            ChunkFields chunk = honest(compression, three_frames());
            c.lie(chunk);
            const File file = file_with(chunk);
            size_t frames = 0;
            const std::string error = read_all(file, frames);
            if (!c.what) {
                EXPECT_EQ(error, "");
                EXPECT_EQ(frames, 3u);
                continue;
            }
            EXPECT_EQ(error.rfind("input: damaged recording: ", 0), 0u) << error;
            EXPECT_NE(error.find(c.what), std::string::npos) << error;
            const std::string at = " at byte " + std::to_string(file.chunk_at);
            EXPECT_EQ(error.substr(error.size() - std::min(error.size(), at.size())), at) << error;
        }
    }
}

// 64 MiB of zeros packs into a few kilobytes: claimed truthfully it is over
// the limit; claimed small, decompression stops at the claim.
TEST(HostileChunk, CompressionBombStopsAtTheClaimAndTheLimit)
{
    const Bytes zeros(size_t(64) << 20, 0);
    for (Compression compression : {Compression::kZstd, Compression::kLz4}) {
        SCOPED_TRACE(recording::compression_name(compression));
        ChunkFields chunk = honest(compression, zeros);
        ASSERT_LT(chunk.records.size(), size_t(1) << 20);
        size_t frames = 0;
        EXPECT_NE(read_all(file_with(chunk), frames).find("a chunk larger than 16 MiB uncompressed"),
                  std::string::npos);
        chunk.uncompressed_size = 4096;
        chunk.crc = 0;
        EXPECT_NE(read_all(file_with(chunk), frames).find("larger than its uncompressed size"), std::string::npos);
    }
}

// A decompressed chunk's own records are checked like any other: one that
// runs past the chunk's end is damage at the chunk.
TEST(HostileChunk, RecordsInsideADecompressedChunkAreChecked)
{
    Bytes records = three_frames();
    records.resize(records.size() - 7);
    for (Compression compression : {Compression::kZstd, Compression::kLz4}) {
        SCOPED_TRACE(recording::compression_name(compression));
        const File file = file_with(honest(compression, records));
        size_t frames = 0;
        const std::string error = read_all(file, frames);
        EXPECT_EQ(frames, 2u);
        EXPECT_EQ(error, "input: damaged recording: a record runs past the end of its chunk at byte " +
                             std::to_string(file.chunk_at));
    }
}

// An uncompressed chunk's records are its data: a size claimed otherwise is damage.
TEST(HostileChunk, UncompressedChunkMustClaimItsOwnSize)
{
    for (const int64_t off : {-1, 1}) {
        ChunkFields chunk = honest(Compression::kNone, three_frames());
        chunk.uncompressed_size = static_cast<uint64_t>(static_cast<int64_t>(chunk.uncompressed_size) + off);
        const File file = file_with(chunk);
        size_t frames = 0;
        EXPECT_EQ(read_all(file, frames),
                  "input: damaged recording: an uncompressed chunk whose size is not its records' at byte " +
                      std::to_string(file.chunk_at));
    }
}

TEST(HostileChunk, UnknownCompressionIsUnreadableNotDamaged)
{
    ChunkFields chunk = honest(Compression::kZstd, three_frames());
    chunk.compression = "bz2";
    const File file = file_with(chunk);
    size_t frames = 0;
    EXPECT_EQ(read_all(file, frames),
              "input: unreadable recording: a chunk compressed with \"bz2\" (only zstd, lz4 and uncompressed chunks "
              "are read) at byte " +
                  std::to_string(file.chunk_at));
}

}  // namespace
}  // namespace kiv::test
