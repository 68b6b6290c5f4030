// Both formats written by the library's writer and read back by its reader:
// the channels, the metadata and every frame (header fields, receive times,
// payload bytes) come back as they went in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "recording/reader.h"
#include "recording/writer.h"

namespace kiv::test {
namespace {

using recording::Description;
using recording::Format;
using recording::Frame;
using recording::Metadata;

constexpr uint64_t kStartNs = 1'700'000'000'000'000'000ull;

struct WrittenFrame {
    int32_t channel;
    uint64_t since_start_ns;
    net_kiv_frame_info info;
    std::vector<unsigned char> payload;
};

// Payload bytes that differ from frame to frame and from offset to offset.
std::vector<unsigned char> pattern(size_t size, unsigned seed)
{
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((i * 131 + seed * 17) >> 3);
    return bytes;
}

WrittenFrame frame_of(int32_t channel, uint64_t since_start_ns, uint32_t number, size_t size)
{
    WrittenFrame frame{channel, since_start_ns, {}, pattern(size, number)};
    frame.info.value0 = number;
    frame.info.value1 = 0.125 * number - 3.5;
    frame.info.value2 = 640 + number;
    frame.info.value3 = 480 - number;
    frame.info.value4 = 0xDEAD0000u | number;
    frame.info.length = static_cast<uint32_t>(size);
    return frame;
}

// Frames of the channels in turn: an empty payload, one above the MCAP
// writer's chunk target and more than a second of receive time, so that
// the file holds several chunks.
std::vector<WrittenFrame> frames_for(const std::vector<int32_t>& channels)
{
    const std::vector<size_t> sizes{0, 1, 37, (size_t(1) << 20) + 5, 4096, 3};
    std::vector<WrittenFrame> frames;
    uint32_t number = 0;
    for (size_t size : sizes)
        for (int32_t channel : channels) {
            frames.push_back(frame_of(channel, 5'000'000 + uint64_t(number) * 300'000'000, number, size));
            ++number;
        }
    return frames;
}

struct RoundTripCase {
    const char* name;
    Format format;
    std::vector<int32_t> channels;
    Metadata metadata;  // what the file is given and what comes back
};

std::string case_name(const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; }
void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

class RoundTrip : public testing::TestWithParam<RoundTripCase> {
protected:
    void TearDown() override { std::remove(path_.c_str()); }

    const std::string path_ = testing::TempDir() + std::to_string(::getpid()) + "-round-trip";
};

TEST_P(RoundTrip, ReaderGivesBackWhatTheWriterWrote)
{
    const RoundTripCase& c = GetParam();
    const std::vector<WrittenFrame> written = frames_for(c.channels);
    auto writer = recording::make_writer(c.format);
    ASSERT_EQ(writer->format(), c.format);
    Description description{c.channels, c.metadata, "kiv 9.8.7", kStartNs};
    ASSERT_TRUE(writer->open(path_, description)) << writer->error();
    for (const WrittenFrame& frame : written)
        ASSERT_TRUE(writer->write(frame.channel, kStartNs + frame.since_start_ns, frame.since_start_ns, frame.info,
                                  frame.payload.data()))
            << writer->error();
    ASSERT_TRUE(writer->close()) << writer->error();

    std::string error;
    auto reader = recording::open_recording(path_, error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->format(), c.format);
    EXPECT_EQ(reader->channels(), c.channels);
    EXPECT_EQ(reader->metadata(), c.metadata);

    // MCAP keeps receive times since the Unix epoch and counts from the
    // first frame; .kivrec keeps them since its start.
    const uint64_t first_ns = c.format == Format::kMcap ? written.front().since_start_ns : 0;
    Frame frame;
    size_t i = 0;
    for (; reader->next(frame, error); ++i) {
        ASSERT_LT(i, written.size());
        const WrittenFrame& want = written[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(frame.channel, want.channel);
        EXPECT_EQ(frame.epoch_ns, kStartNs + want.since_start_ns);
        EXPECT_EQ(frame.receive_ns, want.since_start_ns - first_ns);
        EXPECT_EQ(frame.info.value0, want.info.value0);
        EXPECT_EQ(frame.info.value1, want.info.value1);
        EXPECT_EQ(frame.info.value2, want.info.value2);
        EXPECT_EQ(frame.info.value3, want.info.value3);
        EXPECT_EQ(frame.info.value4, want.info.value4);
        EXPECT_EQ(frame.info.length, want.info.length);
        EXPECT_TRUE(frame.payload == want.payload);
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(i, written.size());
}

const Metadata kDeviceMetadata{
    {"kiv.device", {{"address", "127.0.0.1:8000"}, {"hardware_status", "ok"}}},
    {"kiv.settings", {{"network", R"({"dhcp":false})"}, {"smart", "{}"}, {"osd", R"({"text":"a=b"})"}}},
    {"kiv.empty", {}},
};

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip,
                         testing::Values(RoundTripCase{"McapThreeChannels", Format::kMcap, {0, 3, 1}, kDeviceMetadata},
                                         RoundTripCase{"McapOneChannelNoMetadata", Format::kMcap, {7}, {}},
                                         RoundTripCase{"Kivrec", Format::kKivrec, {2}, {}}),
                         case_name);

TEST(KivrecWriter, RefusesAnythingButOneChannel)
{
    const std::string path = testing::TempDir() + std::to_string(::getpid()) + "-two-channels";
    for (const std::vector<int32_t>& channels : {std::vector<int32_t>{}, std::vector<int32_t>{0, 1}}) {
        auto writer = recording::make_writer(Format::kKivrec);
        EXPECT_FALSE(writer->open(path, Description{channels, {}, "", kStartNs}));
        EXPECT_EQ(writer->error(), EINVAL);
    }
    std::remove(path.c_str());
}

}  // namespace
}  // namespace kiv::test
