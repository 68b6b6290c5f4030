// MCAP recordings whose writer never finished: a finished file cut at each
// kind of place, as a killed recorder leaves it, reads up to its last whole
// record with the frames of its whole chunks, ends without an error and says
// where the file ends; a finished file cut the same way stays damaged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "recording/read_warning.h"
#include "recording/reader.h"
#include "recording/writer.h"

namespace kiv::test {
namespace {

using recording::Compression;

constexpr size_t kRecordHead = 1 + 8;
constexpr unsigned char kChunk = 0x06, kMessageIndex = 0x07, kDataEnd = 0x0F;

struct TopRecord {
    size_t at, end;
    unsigned char opcode;
    uint64_t frames;  // a chunk: the messages its indexes list
};

// The file's records outside chunks, up to its Data End record.
std::vector<TopRecord> top_records(const std::string& bytes)
{
    std::vector<TopRecord> out;
    for (size_t at = 8; at + kRecordHead <= bytes.size();) {
        uint64_t length = 0;
        for (int i = 0; i < 8; ++i) length |= uint64_t(static_cast<unsigned char>(bytes[at + 1 + i])) << (8 * i);
        TopRecord record{at, at + kRecordHead + length, static_cast<unsigned char>(bytes[at]), 0};
        if (record.opcode == kMessageIndex) {
            uint64_t entries = 0;
            for (int i = 0; i < 4; ++i)
                entries |= uint64_t(static_cast<unsigned char>(bytes[at + kRecordHead + 2 + i])) << (8 * i);
            for (auto chunk = out.rbegin(); chunk != out.rend(); ++chunk)
                if (chunk->opcode == kChunk) {
                    chunk->frames += entries / 16;
                    break;
                }
        }
        out.push_back(record);
        if (record.opcode == kDataEnd) break;
        at = record.end;
    }
    return out;
}

std::string warned;
void keep_warning(const std::string& text) { warned += text + "\n"; }

class TruncatedRecording : public testing::TestWithParam<Compression> {
protected:
    const std::string path_ = testing::TempDir() + std::to_string(::getpid()) + "-truncated.mcap";
    const std::string cut_path_ = path_ + ".cut";
    std::string bytes_;

    // Ten frames of 300 000 bytes on two channels: several chunks.
    void SetUp() override
    {
        recording::WriterOptions options;
        options.messages = recording::Messages::kRaw;
        options.compression = GetParam();
        auto writer = recording::make_writer(recording::Format::kMcap, options);
        ASSERT_TRUE(writer->open(path_, {{5, 6}, {}, "kiv test", 0}));
        std::vector<unsigned char> payload(300'000);
        for (uint32_t i = 0; i < 10; ++i) {
            for (size_t b = 0; b < payload.size(); ++b) payload[b] = static_cast<unsigned char>(b * 7 + i);
            net_kiv_frame_info info{};
            info.value0 = i;
            info.length = static_cast<uint32_t>(payload.size());
            ASSERT_TRUE(writer->write(5 + int32_t(i % 2), 1'000'000'000ull + i * 1000, i * 1000, info, payload.data()));
        }
        ASSERT_TRUE(writer->close());
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        bytes_ = all.str();
        recording::set_warning_sink(keep_warning);
        warned.clear();
    }
    void TearDown() override
    {
        recording::set_warning_sink(nullptr);
        std::remove(path_.c_str());
        std::remove(cut_path_.c_str());
    }

    // Reads the first `size` bytes as a file: the frames, the error.
    uint64_t read_cut(size_t size, std::string& error, std::string& truncation)
    {
        std::ofstream(cut_path_, std::ios::binary | std::ios::trunc) << bytes_.substr(0, size);
        auto reader = recording::open_recording(cut_path_, error);
        if (!reader) return 0;
        uint64_t frames = 0;
        recording::Frame frame;
        while (reader->next(frame, error)) ++frames;
        EXPECT_FALSE(reader->next(frame, error)) << "reading stays ended";
        truncation = reader->truncation();
        return frames;
    }
};

TEST_P(TruncatedRecording, ReadsTheWholeChunksBeforeEveryCut)
{
    const std::vector<TopRecord> records = top_records(bytes_);
    uint64_t whole = 0;  // the frames of the whole chunks before the record
    int cuts = 0, chunks = 0;
    for (const TopRecord& record : records) {
        if (record.opcode == kDataEnd) break;
        if (record.opcode == kChunk) ++chunks;
        // At the record, three bytes into its head, and halfway through it.
        for (size_t size : {record.at, record.at + 3, (record.at + record.end) / 2}) {
            if (size <= 8) continue;
            SCOPED_TRACE("cut at " + std::to_string(size) + " in a record of opcode " + std::to_string(record.opcode));
            std::string error, truncation;
            warned.clear();
            const uint64_t frames = read_cut(size, error, truncation);
            const std::string name = cut_path_;
            if (whole == 0) {
                EXPECT_EQ(error, name + " holds no frame (truncated: it ends at byte " + std::to_string(size) + ")");
                continue;
            }
            ++cuts;
            EXPECT_EQ(error, "");
            EXPECT_EQ(frames, whole);
            const std::string text = name + ": truncated recording: it ends at byte " + std::to_string(size) +
                                     "; read up to byte " + std::to_string(record.at) +
                                     ", the end of its last whole record";
            EXPECT_EQ(truncation, text);
            EXPECT_EQ(warned, text + "\n") << "warned once";
        }
        whole += record.frames;
    }
    EXPECT_GE(chunks, 3);
    EXPECT_GT(cuts, 0);
    EXPECT_EQ(whole, 10u);
}

// A finished file ends with the magic; cut inside yet ending so, it is damaged.
TEST_P(TruncatedRecording, FinishedFileCutInsideIsDamage)
{
    const std::vector<TopRecord> records = top_records(bytes_);
    size_t second_chunk = 0;
    int chunks = 0;
    for (const TopRecord& record : records)
        if (record.opcode == kChunk && ++chunks == 2) second_chunk = record.at;
    ASSERT_NE(second_chunk, 0u);
    bytes_ = bytes_.substr(0, second_chunk + 100) + bytes_.substr(bytes_.size() - 8);
    std::string error, truncation;
    read_cut(bytes_.size(), error, truncation);
    EXPECT_EQ(error, cut_path_ + ": damaged recording: a record runs past the end of the file at byte " +
                         std::to_string(second_chunk));
    EXPECT_EQ(truncation, "");
    EXPECT_EQ(warned, "");
}

INSTANTIATE_TEST_SUITE_P(Compressions, TruncatedRecording,
                         testing::Values(Compression::kNone, Compression::kZstd, Compression::kLz4),
                         [](const testing::TestParamInfo<Compression>& info) {
                             return std::string(recording::compression_name(info.param)).empty()
                                        ? std::string("none")
                                        : std::string(recording::compression_name(info.param));
                         });

}  // namespace
}  // namespace kiv::test
