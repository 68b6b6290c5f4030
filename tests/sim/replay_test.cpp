// Loading a stream recording for --replay: complete recordings load frame by
// frame with their wire bytes; anything cut or damaged is refused, and so is
// anything but a regular file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "kiv_sdk.h"
#include "stream/replay.h"
#include "stream/stream_frames.h"

namespace {

// Appends the lowest byte first: the value 0x0102 in 2 bytes becomes 02 01. Bits above the given
// width are dropped, and bytes must not exceed 8, since a shift by 64 is undefined.
void put_le(std::string& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// The header takes 8 + 4 + 4 + 8 + 8 = 32 bytes. The byte positions in the expected errors below
// rest on this size.
std::string file_header(int channel)
{
    std::string out = "KIVREC01";
    // The version. The OtherVersion case puts a 2 in this place and must be refused.
    put_le(out, 1, 4);
    put_le(out, static_cast<uint32_t>(channel), 4);
    put_le(out, 1700000000000000000ull, 8);
    put_le(out, 0, 8);
    return out;
}

// A receive time of 8 bytes, the 32-byte frame header and the payload. Four bytes of payload
// therefore give a record of 44 bytes. Passing another magic builds a damaged record.
std::string frame_record(uint64_t receive_ns, uint32_t seq, const std::string& payload, uint32_t magic = 0x33CCCC33)
{
    std::string out;
    put_le(out, receive_ns, 8);
    kiv::sim::FrameHeader header;
    header.magic = magic;
    header.value0 = seq;
    header.length = static_cast<uint32_t>(payload.size());
    uint8_t encoded[kiv::sim::kFrameHeaderSize];
    kiv::sim::encode_frame_header(header, encoded);
    out.append(reinterpret_cast<const char*>(encoded), sizeof encoded);
    return out + payload;
}

// MCAP pieces: a record, a string, and the records kiv writes.
std::string mcap_record(uint8_t opcode, const std::string& body)
{
    // An MCAP record is one byte of opcode, a length of 8 bytes and the body. The length counts
    // the body only.
    std::string out(1, static_cast<char>(opcode));
    put_le(out, body.size(), 8);
    return out + body;
}

// Strings inside records carry a length of 4 bytes and no final zero.
std::string mcap_string(const std::string& text)
{
    std::string out;
    put_le(out, text.size(), 4);
    return out + text;
}

// The two zeros written here are the schema id, meaning no schema, and the byte length of an empty
// metadata map.
std::string mcap_channel(uint16_t id, const std::string& topic)
{
    std::string body;
    put_le(body, id, 2);
    put_le(body, 0, 2);
    body += mcap_string(topic) + mcap_string("kiv.frame");
    put_le(body, 0, 4);
    return mcap_record(0x04, body);
}

// A Message record whose data is the frame (header and payload) of frame_record().
std::string mcap_message(uint16_t channel, uint64_t log_time, uint32_t seq, const std::string& payload)
{
    std::string body;
    put_le(body, channel, 2);
    put_le(body, seq, 4);
    put_le(body, log_time, 8);
    put_le(body, log_time, 8);
    // substr(8) cuts off the receive time that frame_record puts in front. An MCAP message carries
    // its time in log_time, written just before, first as log time and then as publish time.
    return mcap_record(0x05, body + frame_record(0, seq, payload).substr(8));
}

// compression only sets the name in the chunk; the records are stored as they are, which is why
// both sizes are equal. The zero after the first size is the checksum, and 0 means that there is
// none.
std::string mcap_chunk(const std::string& records, const std::string& compression = "")
{
    std::string body;
    put_le(body, 0, 8);
    put_le(body, 0, 8);
    put_le(body, records.size(), 8);
    put_le(body, 0, 4);
    body += mcap_string(compression);
    put_le(body, records.size(), 8);
    return mcap_record(0x06, body + records);
}

const std::string kMcapMagic("\x89MCAP0\r\n", 8);

// Puts the magic and the Header record in front of the data and a DataEnd record behind it. No
// summary or footer follows, so the tests that load such a file do not depend on an index.
std::string mcap_file(const std::string& data)
{
    std::string data_end;
    put_le(data_end, 0, 4);
    return kMcapMagic + mcap_record(0x01, mcap_string("") + mcap_string("test")) + data + mcap_record(0x0F, data_end);
}

std::string write_file(const std::string& bytes)
{
    // The process id keeps test programs that run side by side apart. Within one process each call
    // overwrites the same file, so a test must be done with one recording before it writes the
    // next.
    const std::string path = testing::TempDir() + "replay-" + std::to_string(::getpid()) + ".kivrec";
    // The stream is a temporary object that closes at the end of this statement, so the bytes are
    // in the file before the path is returned.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

TEST(Replay, LoadsEveryFrameWithItsWireBytes)
{
    // A frame with an empty payload, 10 ms after the first. It is kept in a variable so that its
    // bytes can be compared later.
    const std::string second = frame_record(10'000'000, 8, "");
    const std::string path = write_file(file_header(3) + frame_record(0, 7, "abc") + second);
    std::string error;
    auto replay = kiv::sim::load_replay(path, &error);
    ASSERT_TRUE(replay) << error;
    ASSERT_EQ(replay->tracks.size(), 1u);
    // A channel that the recording does not hold gives a null pointer, not an empty track.
    EXPECT_EQ(replay->track(2), nullptr);
    const kiv::sim::ReplayTrack* track = replay->track(3);
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->frames.size(), 2u);
    EXPECT_EQ(track->frames[0].bytes.size(), 32u + 3u);
    EXPECT_EQ(std::string(track->frames[0].bytes.end() - 3, track->frames[0].bytes.end()), "abc");
    // The receive time belongs to the file and not to the wire, so the first 8 bytes of the record
    // must not appear in the frame.
    EXPECT_EQ(std::string(track->frames[1].bytes.begin(), track->frames[1].bytes.end()), second.substr(8));
    EXPECT_EQ(track->frames[1].receive_ns - track->frames[0].receive_ns, 10'000'000u);
    // Ten milliseconds between the frames, and one more before it starts over.
    EXPECT_EQ(track->loop_ns, 20'000'000u);
    std::remove(path.c_str());
}

TEST(Replay, LoadsEveryRecordedChannelOfAnMcapFile)
{
    // The messages of the two channels are mixed, and the one of channel id 3 has the earliest
    // time though it comes second. Loading has to sort them into tracks by channel.
    const std::string chunk = mcap_chunk(mcap_message(2, 5'000'000, 0, "pose") + mcap_message(3, 1'000'000, 0, "img") +
                                         mcap_message(2, 15'000'000, 1, "pose2"));
    const std::string path =
        write_file(mcap_file(mcap_channel(2, "/kiv/channel/1") + mcap_channel(3, "/kiv/channel/2") +
                             mcap_channel(9, "/elsewhere") + chunk + mcap_message(9, 0, 0, "other")));
    std::string error;
    auto replay = kiv::sim::load_replay(path, &error);
    ASSERT_TRUE(replay) << error;
    // The channel number comes from the end of the topic and not from the MCAP id: id 2 with
    // /kiv/channel/1 becomes track 1.
    ASSERT_EQ(replay->tracks.size(), 2u) << "another tool's topic is not a channel";
    const kiv::sim::ReplayTrack* imu = replay->track(1);
    ASSERT_NE(imu, nullptr);
    ASSERT_EQ(imu->frames.size(), 2u);
    EXPECT_EQ(imu->frames[0].receive_ns, 5'000'000u);
    EXPECT_EQ(std::string(imu->frames[1].bytes.end() - 5, imu->frames[1].bytes.end()), "pose2");
    // The frames lie at 5 and 15 ms, so they span 10 ms, and one more interval of 10 ms before the
    // repeat gives 20.
    EXPECT_EQ(imu->loop_ns, 20'000'000u);
    ASSERT_NE(replay->track(2), nullptr);
    EXPECT_EQ(replay->track(2)->frames.size(), 1u);
    std::remove(path.c_str());
}

// A file its writer never finished serves the frames before the cut.
TEST(Replay, UnfinishedMcapServesItsWholeFrames)
{
    // No DataEnd record follows, as when the writer stopped halfway; the whole message before that
    // point must still load.
    const std::string path = write_file(kMcapMagic + mcap_channel(1, "/kiv/channel/0") + mcap_message(1, 0, 0, "abc"));
    std::string error;
    const auto replay = kiv::sim::load_replay(path, &error);
    ASSERT_TRUE(replay) << error;
    ASSERT_NE(replay->track(0), nullptr);
    EXPECT_EQ(replay->track(0)->frames.size(), 1u);
    std::remove(path.c_str());
}

// One recording that must be refused and a part of the error it must give. name also becomes part
// of the test name, so it has to be unique and made of letters and digits only.
struct BadRecording {
    const char* name;
    std::string bytes;
    const char* error;
};

// gtest finds this function by its name and uses it in failure messages. Without it the raw bytes
// of the struct would be printed instead.
void PrintTo(const BadRecording& recording, std::ostream* out) { *out << recording.name; }

class ReplayRefuses : public ::testing::TestWithParam<BadRecording> {};

TEST_P(ReplayRefuses, DamagedOrCutRecordings)
{
    const std::string path = write_file(GetParam().bytes);
    std::string error;
    EXPECT_FALSE(kiv::sim::load_replay(path, &error));
    // Only a part of the message is compared.
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
    std::remove(path.c_str());
}

// The positions follow from the sizes above. In CutInThePayload the first record ends at 32 + 44 =
// 76, and the second has 42 of its 44 bytes. DamageAfterGoodFrames has a first record of 42 bytes,
// so the bad one starts at 74, and the good frame before it does not save the file. McapCut ends
// inside the channel record, before any message.
const BadRecording kBad[] = {
    {"Empty", "", "is not a recording"},
    {"OtherFile", "GIF89a" + std::string(40, '\0'), "is not a recording"},
    {"OtherVersion", "KIVREC01" + std::string("\x02\0\0\0", 4) + std::string(20, '\0'), "is not a recording"},
    {"NoFrame", file_header(0), "holds no frame"},
    {"CutInTheHeader", file_header(0) + frame_record(0, 0, "abcd").substr(0, 20),
     "damaged recording: a frame record runs past the end of the file at byte 32"},
    {"CutInThePayload", file_header(0) + frame_record(0, 0, "abcd") + frame_record(0, 0, "abcd").substr(0, 42),
     "damaged recording: a frame record runs past the end of the file at byte 76"},
    {"WrongFrameMagic", file_header(0) + frame_record(0, 0, "ab", 0x34CCCC33),
     "damaged recording: a frame record without the frame magic at byte 32"},
    {"McapWithoutFrames", mcap_file(mcap_channel(1, "/kiv/channel/0")), "holds no frame"},
    {"McapCompressedChunk",
     mcap_file(mcap_channel(1, "/kiv/channel/0") + mcap_chunk(mcap_message(1, 0, 0, "x"), "bz2")),
     "unreadable recording: a chunk compressed with \"bz2\""},
    {"McapChunkInAChunk",
     mcap_file(mcap_channel(1, "/kiv/channel/0") + mcap_chunk(mcap_chunk(mcap_message(1, 0, 0, "x")))),
     "damaged recording: a chunk inside a chunk"},
    {"McapCut", mcap_file(mcap_channel(1, "/kiv/channel/0") + mcap_message(1, 0, 0, "abc")).substr(0, 60),
     "holds no frame (truncated: it ends at byte 60)"},
    {"McapMessageNotAFrame",
     mcap_file(mcap_channel(1, "/kiv/channel/0") +
               mcap_record(0x05, std::string("\x01\0", 2) + std::string(20, '\0') + "short")),
     "damaged recording: a message that is not a frame"},
    {"McapPayloadAboveTheLargest",
     mcap_file(mcap_channel(1, "/kiv/channel/0") + mcap_message(1, 0, 0, std::string(NET_KIV_MAX_PAYLOAD + 1, 'p'))),
     "damaged recording: a frame payload above 5242880 bytes"},
    {"DamageAfterGoodFrames", file_header(0) + frame_record(0, 0, "ab") + frame_record(1, 1, "ab", 0x34CCCC33),
     "damaged recording: a frame record without the frame magic at byte 74"},
};

// The lambda turns the name of each row into the test's suffix, where gtest would otherwise use a
// bare index.
INSTANTIATE_TEST_SUITE_P(Files, ReplayRefuses, ::testing::ValuesIn(kBad),
                         [](const ::testing::TestParamInfo<BadRecording>& info) { return info.param.name; });

TEST(Replay, MissingFileIsNamed)
{
    std::string error;
    EXPECT_FALSE(kiv::sim::load_replay("/nonexistent/recording", &error));
    // The full text is compared, including the system's own message for a missing file.
    EXPECT_EQ(error, "cannot open /nonexistent/recording: No such file or directory");
}

TEST(Replay, OnlyRegularFilesAreRead)
{
    // A FIFO that nobody writes to: a plain blocking open for reading would wait forever, so the
    // loader has to refuse it without hanging.
    const std::string fifo = testing::TempDir() + "replay-fifo-" + std::to_string(::getpid());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // /dev/zero has no end, so a loader that simply read it would not finish. Each kind must be
    // named in the error.
    const struct {
        std::string path;
        const char* kind;
    } kinds[] = {{"/dev/zero", "a device"}, {fifo, "a FIFO"}, {testing::TempDir(), "a directory"}};
    for (const auto& kind : kinds) {
        std::string error;
        EXPECT_FALSE(kiv::sim::load_replay(kind.path, &error));
        EXPECT_EQ(error, kind.path + " is not a regular file (" + kind.kind + ")");
    }
    // Only the FIFO was created by this test; the device and the directory must stay.
    std::remove(fifo.c_str());
}

}  // namespace
