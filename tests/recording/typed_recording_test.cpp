// MCAP recordings of the five documented channels in every compression,
// with raw frames, typed messages or both: the library's reader gives back
// exactly the raw frames and ignores the typed topics, and the field's own
// tools (typed_check/check.js: the published MCAP reader, the ROS 2
// message parser, the CDR decoder) find every typed message decodable with
// its channel's schema, the schemas standard and the values the frames'.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "recording/reader.h"
#include "recording/typed_topics.h"
#include "recording/writer.h"

namespace kiv::test {
namespace {

using json = nlohmann::json;
using recording::Compression;
using recording::Messages;

constexpr uint64_t kStartNs = 1'760'000'000'250'000'000ull;
// The device's stamp on the host clock, a little before the frame arrived.
constexpr int64_t kStampOffsetNs = -3'250'001;

struct Frame {
    int32_t channel;
    uint64_t epoch_ns;
    net_kiv_frame_info info;
    std::vector<unsigned char> payload;
};

void put_float(std::vector<unsigned char>& out, float v)
{
    unsigned char bytes[4];
    std::memcpy(bytes, &v, 4);  // the hosts this runs on are little-endian like the device
    out.insert(out.end(), bytes, bytes + 4);
}

Frame make_frame(int32_t channel, uint32_t number, uint64_t epoch_ns)
{
    Frame f{channel, epoch_ns, {}, {}};
    f.info.value0 = number;
    f.info.value1 = 12.5 + number;
    const float k = static_cast<float>(number);
    switch (channel) {
    case 0:  // x y z qw qx qy qz; tracking
        for (float v : {k, -2 * k, 0.5f * k, 0.75f, 0.125f * k, -0.5f, 0.25f}) put_float(f.payload, v);
        f.info.value2 = 2;
        break;
    case 1:  // three samples of 28 bytes: 6 float32 and 4 bytes the layout leaves unread
        for (int s = 0; s < 3; ++s) {
            for (int i = 0; i < 6; ++i) put_float(f.payload, k * 10 + static_cast<float>(s * 6 + i) * 0.25f);
            f.payload.insert(f.payload.end(), {0xEE, 0xEE, 0xEE, 0xEE});
        }
        f.info.value2 = 3;
        f.info.value3 = 28;
        break;
    default: {  // images: 8-bit grey, 16-bit depth and amplitude; a large one now and then
        const bool large = number % 4 == 3;
        const uint32_t width = large ? 1024 : 4 + channel, height = large ? 600 : 3;
        const uint32_t bytes = channel == 2 ? 1 : 2;
        f.payload.resize(size_t(width) * height * bytes);
        for (size_t i = 0; i < f.payload.size(); ++i) f.payload[i] = static_cast<unsigned char>(i * 7 + number);
        f.info.value2 = width;
        f.info.value3 = height;
    }
    }
    f.info.length = static_cast<uint32_t>(f.payload.size());
    return f;
}

// Eight rounds of the five channels, 200 ms apart: several chunks.
std::vector<Frame> frames()
{
    std::vector<Frame> out;
    uint32_t number = 0;
    for (uint64_t round = 0; round < 8; ++round)
        for (int32_t channel = 0; channel < 5; ++channel)
            out.push_back(make_frame(channel, number++, kStartNs + round * 200'000'000 + uint64_t(channel) * 1000));
    return out;
}

struct TypedCase {
    const char* name;
    Messages messages;
    Compression compression;
};

std::string case_name(const testing::TestParamInfo<TypedCase>& info) { return info.param.name; }
void PrintTo(const TypedCase& c, std::ostream* out) { *out << c.name; }

class TypedRecording : public testing::TestWithParam<TypedCase> {
protected:
    void SetUp() override
    {
        const TypedCase& c = GetParam();
        recording::WriterOptions options;
        options.messages = c.messages;
        options.compression = c.compression;
        auto writer = recording::make_writer(recording::Format::kMcap, options);
        ASSERT_TRUE(
            writer->open(path_, {{0, 1, 2, 3, 4}, {{"kiv.device", {{"address", "127.0.0.1"}}}}, "kiv 1.2.3", 0}))
            << writer->error();
        for (const Frame& f : written_)
            ASSERT_TRUE(writer->write_stamped(f.channel, f.epoch_ns, f.epoch_ns - kStartNs, f.epoch_ns + kStampOffsetNs,
                                              f.info, f.payload.data()))
                << writer->error();
        ASSERT_TRUE(writer->close()) << writer->error();
    }
    void TearDown() override { std::remove(path_.c_str()); }

    const std::vector<Frame> written_ = frames();
    const std::string path_ = testing::TempDir() + std::to_string(::getpid()) + "-typed-" + GetParam().name + ".mcap";
};

TEST_P(TypedRecording, ReaderGivesBackTheRawFramesOnly)
{
    std::string error;
    auto reader = recording::open_recording(path_, error);
    if (GetParam().messages == Messages::kTyped) {
        EXPECT_FALSE(reader);
        EXPECT_EQ(error, path_ + " holds no frame");
        return;
    }
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->channels(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    recording::Frame frame;
    size_t i = 0;
    for (; reader->next(frame, error); ++i) {
        ASSERT_LT(i, written_.size());
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(frame.channel, written_[i].channel);
        EXPECT_EQ(frame.epoch_ns, written_[i].epoch_ns);
        EXPECT_EQ(frame.info.value0, written_[i].info.value0);
        EXPECT_EQ(frame.info.value3, written_[i].info.value3);
        EXPECT_TRUE(frame.payload == written_[i].payload);
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(i, written_.size());
}

// What check.js makes of the file; a failure to run it fails the test.
json outside_check(const std::string& path)
{
    const std::string dir = KIV_TYPED_CHECK_DIR;
    std::FILE* installed =
        std::fopen((dir + "/node_modules/@foxglove/rosmsg2-serialization/package.json").c_str(), "r");
    if (!installed || std::string(KIV_NODE).empty()) {
        if (installed) std::fclose(installed);
        ADD_FAILURE() << "node or the typed check's packages are missing: run bash scripts/setup-npm";
        return {};
    }
    std::fclose(installed);
    const std::string command =
        "'" KIV_NODE "' '" + dir + "/check.js' '" + path + "' " + std::to_string(kStampOffsetNs) + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    std::string out;
    std::array<char, 4096> buffer;
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << out;
    json reading = json::parse(out, nullptr, false);
    EXPECT_FALSE(reading.is_discarded()) << out;
    return reading.is_discarded() ? json{} : reading;
}

TEST_P(TypedRecording, FieldToolsDecodeEveryTypedMessageAsItsFrame)
{
    const json reading = outside_check(path_);
    if (reading.is_null()) return;
    const json& topics = reading["topics"];
    if (GetParam().messages == Messages::kRaw) {
        EXPECT_EQ(topics, json::object());
        EXPECT_EQ(reading["profile"], "");
        return;
    }
    EXPECT_EQ(reading["profile"], GetParam().messages == Messages::kTyped ? "ros2" : "");
    EXPECT_EQ(reading["wrong"], json::array());
    const struct {
        const char* topic;
        const char* schema;
        const char* frame_id;
        int messages;  // 8 frames; IMU frames hold 3 samples
    } expected[] = {
        {"/kiv/pose", "geometry_msgs/msg/PoseStamped", "kiv_map", 8},
        {"/kiv/imu", "sensor_msgs/msg/Imu", "kiv_imu", 24},
        {"/kiv/grey/image_raw", "sensor_msgs/msg/Image", "kiv_grey", 8},
        {"/kiv/depth/image_raw", "sensor_msgs/msg/Image", "kiv_tof", 8},
        {"/kiv/amplitude/image_raw", "sensor_msgs/msg/Image", "kiv_tof", 8},
    };
    EXPECT_EQ(topics.size(), std::size(expected)) << topics.dump();
    for (const auto& e : expected) {
        SCOPED_TRACE(e.topic);
        ASSERT_TRUE(topics.contains(e.topic)) << topics.dump();
        const json& t = topics[e.topic];
        EXPECT_EQ(t["schema"], e.schema);
        EXPECT_EQ(t["schemaEncoding"], "ros2msg");
        EXPECT_EQ(t["messageEncoding"], "cdr");
        EXPECT_EQ(t["frameIds"], json::array({e.frame_id}));
        EXPECT_EQ(t["messages"], e.messages);
    }
}

INSTANTIATE_TEST_SUITE_P(Compressions, TypedRecording,
                         testing::Values(TypedCase{"BothUncompressed", Messages::kBoth, Compression::kNone},
                                         TypedCase{"BothZstd", Messages::kBoth, Compression::kZstd},
                                         TypedCase{"BothLz4", Messages::kBoth, Compression::kLz4},
                                         TypedCase{"TypedOnlyZstd", Messages::kTyped, Compression::kZstd},
                                         TypedCase{"TypedOnlyLz4", Messages::kTyped, Compression::kLz4},
                                         TypedCase{"TypedOnlyUncompressed", Messages::kTyped, Compression::kNone},
                                         TypedCase{"RawOnlyZstd", Messages::kRaw, Compression::kZstd},
                                         TypedCase{"RawOnlyLz4", Messages::kRaw, Compression::kLz4}),
                         case_name);

// A frame that does not fit its channel's layout keeps its raw message but
// becomes no typed one; a raw channel has no typed topic.
TEST(TypedTopics, MisfitFramesAndRawChannelsGiveNoMessage)
{
    const Layout layout = Layout::documented();
    Frame pose = make_frame(0, 1, kStartNs);
    EXPECT_EQ(recording::encode_typed(layout.channel(0), pose.info, pose.payload.data(), kStartNs).size(), 1u);
    pose.info.length -= 4;
    EXPECT_TRUE(recording::encode_typed(layout.channel(0), pose.info, pose.payload.data(), kStartNs).empty());
    Frame imu = make_frame(1, 2, kStartNs);
    imu.info.value2 = 4;  // claims a sample more than it holds
    EXPECT_TRUE(recording::encode_typed(layout.channel(1), imu.info, imu.payload.data(), kStartNs).empty());
    Frame image = make_frame(3, 3, kStartNs);
    image.info.value3 += 1;
    EXPECT_TRUE(recording::encode_typed(layout.channel(3), image.info, image.payload.data(), kStartNs).empty());
    EXPECT_FALSE(recording::typed_topic(layout.channel(9)));
    EXPECT_TRUE(recording::encode_typed(layout.channel(9), image.info, image.payload.data(), kStartNs).empty());
}

}  // namespace
}  // namespace kiv::test
