// The simulator's notification and stream frame codecs, checked against
// byte strings written out here and against zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "notification/notification_frame.h"
#include "sim_client.h"
#include "stream/stream_frames.h"

namespace {

using kiv::sim::NotificationReader;
using Kind = NotificationReader::Item::Kind;

TEST(NotificationFrame, HeartbeatAnswerIsByteForByteTheHostsHeartbeat)
{
    EXPECT_EQ(kiv::sim::encode_notification("{\"Command\":\"Heartbeat\"}"), kiv::test::kHeartbeatFrame);
    // The second argument stands in for the four length characters as given, so a test can build a
    // frame whose length is malformed.
    EXPECT_EQ(kiv::sim::encode_notification("{}", "00x9"), "QTWX00x9{}");
}

// Each chunk is one call of feed, as one receive would deliver it. frames and garbage_bytes are
// totals over all chunks.
struct ReaderCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> frames;
    size_t garbage_bytes;
};

// A bad length costs the magic and its four length characters, 8 bytes, and the search resumes
// right behind them. A possible start of a frame is held back: the QT after abc later completes a
// frame, leaving 3 bytes of noise, and body_incomplete yields nothing while 3 bytes are still due.
const ReaderCase kReaderCases[] = {
    {"one_frame", {"QTWX0002{}"}, {"{}"}, 0},
    {"split_everywhere", {"Q", "TW", "X00", "0", "2{", "}"}, {"{}"}, 0},
    {"two_in_one_receive", {"QTWX0002{}QTWX0003[1]"}, {"{}", "[1]"}, 0},
    {"noise_before_magic", {"xyQTWX0002{}"}, {"{}"}, 2},
    {"magic_split_after_noise", {"abcQT", "WX0002{}"}, {"{}"}, 3},
    {"letters_as_length_skip_the_magic", {"QTWXabcdQTWX0002{}"}, {"{}"}, 8},
    {"zero_length", {"QTWX0000QTWX0002{}"}, {"{}"}, 8},
    {"length_above_1024", {"QTWX2000QTWX0002{}"}, {"{}"}, 8},
    {"body_incomplete", {"QTWX0005{}"}, {}, 0},
};

class ReaderTable : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTable, FramesAndSkippedBytes)
{
    // One reader serves all chunks, since a partial frame is kept in it between calls.
    NotificationReader reader;
    std::vector<std::string> frames;
    size_t garbage = 0;
    for (const std::string& chunk : GetParam().chunks) {
        for (const auto& item : reader.feed(chunk.data(), chunk.size())) {
            if (item.kind == Kind::Frame)
                frames.push_back(item.bytes);
            else
                garbage += item.bytes.size();
        }
    }
    EXPECT_EQ(frames, GetParam().frames);
    EXPECT_EQ(garbage, GetParam().garbage_bytes);
}

INSTANTIATE_TEST_SUITE_P(Frames, ReaderTable, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamFrame, HeaderLayoutIsLittleEndianAtFixedOffsets)
{
    kiv::sim::FrameHeader header;
    header.value0 = 0x01020304;
    header.value1 = 1.5;
    header.value2 = 640;
    header.value3 = 400;
    header.value4 = 0xA1B2C3D4;
    header.length = 5242880;
    uint8_t bytes[kiv::sim::kFrameHeaderSize];
    kiv::sim::encode_frame_header(header, bytes);
    // Four fixed bytes stand at 0, value0 at 4, value1 as an eight-byte double at 8, value2 at 16,
    // value3 at 20, value4 at 24 and length at 28. For example, 640 is 0x280 and is stored as 80
    // 02 00 00.
    const uint8_t expected[32] = {0x33, 0xCC, 0xCC, 0x33, 0x04, 0x03, 0x02, 0x01, 0,    0,    0,
                                  0,    0,    0,    0xF8, 0x3F, 0x80, 0x02, 0,    0,    0x90, 0x01,
                                  0,    0,    0xD4, 0xC3, 0xB2, 0xA1, 0,    0,    0x50, 0};
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof expected));
    kiv::test::WireFrame decoded = kiv::test::decode_wire_header(std::string(reinterpret_cast<char*>(bytes), 32));
    EXPECT_EQ(decoded.value1, 1.5);
    EXPECT_EQ(decoded.length, 5242880u);
}

class NaturalPayload : public ::testing::TestWithParam<int> {};

// The same channel and sequence must give equal bytes on a second call, and sequence 8 must differ
// from 7.
TEST_P(NaturalPayload, CrcIsZlibsAndPayloadDependsOnlyOnChannelAndSequence)
{
    const int channel = GetParam();
    kiv::sim::StreamShape shape;
    std::vector<uint8_t> first, again, next;
    kiv::sim::FrameHeader h1, h2, h3;
    kiv::sim::natural_payload(channel, 7, shape, 2, &first, &h1);
    kiv::sim::natural_payload(channel, 7, shape, 2, &again, &h2);
    kiv::sim::natural_payload(channel, 8, shape, 2, &next, &h3);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, next);
    EXPECT_EQ(h1.length, first.size());
    EXPECT_EQ(h1.value4, crc32(0L, first.data(), static_cast<uInt>(first.size())));
}

// Range leaves out its end, so channels 0 to 4 are run.
INSTANTIATE_TEST_SUITE_P(Channels, NaturalPayload, ::testing::Range(0, 5));

TEST(SizedPayload, CombinedCrcEqualsTheCrcOfTheWholePayload)
{
    // The small sizes fall below, on and just above 8 bytes; the pattern loop below has nothing to
    // check until size 9.
    for (size_t size : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{64}, size_t{100000}}) {
        kiv::sim::SizedPayload payload(3, size);
        std::string bytes(payload.prefix_size(), '\0');
        payload.prefix(123456, reinterpret_cast<uint8_t*>(bytes.data()));
        bytes.append(reinterpret_cast<const char*>(payload.tail()), payload.tail_size());
        ASSERT_EQ(bytes.size(), size);
        EXPECT_EQ(payload.crc(123456), kiv::test::zlib_crc(bytes)) << "size " << size;
        // From byte 8 on, byte i is i * 131 + 3 cut to 8 bits, so byte 8 is 1051 mod 256 = 27.
        for (size_t i = 8; i < bytes.size(); ++i) {
            ASSERT_EQ(static_cast<uint8_t>(bytes[i]), static_cast<uint8_t>(i * 131 + 3)) << "byte " << i;
        }
    }
}

}  // namespace
