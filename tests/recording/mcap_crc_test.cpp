// The CRC-32s of an MCAP file as the writer leaves them, checked against
// zlib over the file's own bytes: each chunk's over its uncompressed records,
// the Data End record's over the whole data section, the footer's over the
// summary. The writer takes them in one pass over the bytes (the data
// section's from the chunks' CRCs), which only a recomputation shows.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "recording/chunk_compression.h"
#include "recording/little_endian.h"
#include "recording/writer.h"

namespace kiv::test {
namespace {

using recording::Compression;
using recording::get_le;

// The cast to uInt holds only for sizes below 4 GiB; the file written here is a few megabytes.
uint32_t zlib_crc(const unsigned char* data, size_t size)
{
    return static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(size)));
}

std::vector<unsigned char> read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The empty braces make the end-of-stream iterator. A file that could not be opened gives an
    // empty vector, which the test's size check then stops on.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Frames that make several chunks: small ones, one past the chunk target,
// and a second of log time between some.
void write_file(const std::string& path, Compression compression)
{
    recording::WriterOptions options;
    options.messages = recording::Messages::kRaw;
    options.compression = compression;
    auto writer = recording::make_writer(recording::Format::kMcap, options);
    ASSERT_TRUE(writer->open(path, {{0, 2}, {{"kiv.test", {{"a", "b"}}}}, "kiv test", 0}));
    // Six sizes over three rounds make 18 frames, the empty payload among them.
    const std::vector<size_t> sizes{0, 17, (size_t(1) << 20) + 3, 4096, 250'000, 1};
    uint64_t at = 1'700'000'000'000'000'000ull;
    uint32_t number = 0;
    for (int round = 0; round < 3; ++round)
        for (size_t size : sizes) {
            std::vector<unsigned char> payload(size);
            // Mixing in the frame number makes payloads of equal size differ between rounds.
            for (size_t i = 0; i < size; ++i) payload[i] = static_cast<unsigned char>((i * 7 + number) >> 1);
            net_kiv_frame_info info{};
            info.value0 = number++;
            info.length = static_cast<uint32_t>(size);
            // The number has already been incremented here, so the first frame goes to channel 2,
            // the next to 0, and so on in turn: the two channels the file was opened with.
            ASSERT_TRUE(writer->write(static_cast<int32_t>(number % 2) * 2, at, 0, info, payload.data()));
            // At 400 ms a step, three steps pass a second of log time.
            at += 400'000'000;
        }
    ASSERT_TRUE(writer->close()) << writer->error();
}

class McapCrc : public testing::TestWithParam<Compression> {
protected:
    void TearDown() override { std::remove(path_.c_str()); }
    // The process id keeps test processes running side by side from sharing a file.
    const std::string path_ = testing::TempDir() + std::to_string(::getpid()) + "-crc.mcap";
};

TEST_P(McapCrc, EveryCrcMatchesTheBytes)
{
    // A failed assertion in the helper returns only from the helper, so the checks below still
    // run.
    write_file(path_, GetParam());
    const std::vector<unsigned char> file = read_all(path_);
    // Each record starts with an opcode byte and an 8-byte length. The footer then holds two
    // 8-byte offsets and a 4-byte CRC, 29 bytes in all; Data End holds just a CRC, 13 bytes.
    constexpr size_t kMagicSize = 8, kFooterSize = 1 + 8 + 8 + 8 + 4, kDataEndSize = 1 + 8 + 4;
    ASSERT_GT(file.size(), 2 * kMagicSize + kFooterSize + kDataEndSize);
    const unsigned char* footer = file.data() + file.size() - kMagicSize - kFooterSize;
    ASSERT_EQ(footer[0], 0x02);
    const size_t summary_start = static_cast<size_t>(get_le(footer + 9, 8));
    ASSERT_LT(summary_start, file.size());
    // Data End sits right before the summary, so its CRC is the four bytes that end at
    // summary_start.
    const size_t data_end = summary_start - kDataEndSize;
    ASSERT_EQ(file[data_end], 0x0F);

    // The data section's CRC starts at byte 0, leading magic included, and stops before Data End's
    // opcode.
    EXPECT_EQ(get_le(file.data() + summary_start - 4, 4), zlib_crc(file.data(), data_end)) << "data section";
    // The summary's CRC runs on into the footer, over its opcode, length and offsets, up to the
    // CRC field itself.
    EXPECT_EQ(get_le(footer + kFooterSize - 4, 4),
              zlib_crc(file.data() + summary_start, file.size() - kMagicSize - 4 - summary_start))
        << "summary";

    size_t chunks = 0;
    for (size_t at = kMagicSize; at < data_end;) {
        const unsigned char opcode = file[at];
        const size_t length = static_cast<size_t>(get_le(file.data() + at + 1, 8));
        const unsigned char* body = file.data() + at + 9;
        ASSERT_LE(at + 9 + length, data_end);
        if (opcode == 0x06) {
            SCOPED_TRACE("chunk at " + std::to_string(at));
            // The chunk's first 16 bytes, its start and end times, are skipped. The compression
            // name has variable length and shifts what follows: with "zstd" the records' size is
            // at 36 and the records at 44.
            const uint64_t uncompressed = get_le(body + 16, 8);
            const uint32_t crc = static_cast<uint32_t>(get_le(body + 24, 4));
            const size_t name_size = static_cast<size_t>(get_le(body + 28, 4));
            const std::string name(reinterpret_cast<const char*>(body + 32), name_size);
            const size_t records_size = static_cast<size_t>(get_le(body + 32 + name_size, 8));
            const unsigned char* records = body + 40 + name_size;
            // With an empty compression name the stored bytes are already the plain records.
            std::vector<unsigned char> plain(records, records + records_size);
            if (!name.empty()) {
                EXPECT_EQ(recording::decompress(name, records, records_size, uncompressed, plain), "");
            }
            EXPECT_EQ(plain.size(), uncompressed);
            EXPECT_EQ(crc, zlib_crc(plain.data(), plain.size()));
            ++chunks;
        }
        at += 9 + length;
    }
    // Without this, a walk that met no chunk would pass with no chunk CRC compared.
    EXPECT_GE(chunks, 3u);
}

INSTANTIATE_TEST_SUITE_P(Compressions, McapCrc,
                         testing::Values(Compression::kNone, Compression::kZstd, Compression::kLz4),
                         [](const testing::TestParamInfo<Compression>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names.
                             return std::string(info.param == Compression::kNone   ? "None"
                                                : info.param == Compression::kZstd ? "Zstd"
                                                                                   : "Lz4");
                         });

}  // namespace
}  // namespace kiv::test
