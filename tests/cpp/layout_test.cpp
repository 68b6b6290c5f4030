// Channel layouts: the documented table and its lookups, and the decoders
// against payloads that fit and that do not.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <kiv/kiv.hpp>

namespace {

// Checks the layout table and the payload decoders on hand-made bytes, with no device involved.
// floats() and header() build a payload and the header that goes with it, and documented()
// supplies the channel layout to decode them under. The table tests cover lookups and refused
// additions. The decoder tests first read values from payloads that fit; then a parameterised
// table runs the edge cases through decode_words(), which turns any decoder's outcome into text,
// and requires fits_layout() to agree. The last tests decode through Frame and FrameView, which
// carry their own layout.
std::vector<std::uint8_t> floats(const std::vector<float>& values)
{
    std::vector<std::uint8_t> bytes(values.size() * 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t bits;
        // Copying the bits avoids reading a float through an integer pointer, which the language
        // does not allow.
        std::memcpy(&bits, &values[i], 4);
        // Stores the low byte first whatever the host does: 1.0f has the bits 0x3F800000 and
        // becomes 00 00 80 3F.
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    return bytes;
}

// value0 and value1 are fixed, and the tests below meet them again as sequence() 41 and
// device_time() 12.5. value2 and value3 depend on the channel: the tracking state for a pose,
// sample count and sample size for the IMU, width and height for an image.
kiv::FrameHeader header(std::uint32_t value2, std::uint32_t value3, std::size_t length)
{
    kiv::FrameHeader h;
    h.value0 = 41;
    h.value1 = 12.5;
    h.value2 = value2;
    h.value3 = value3;
    h.length = static_cast<std::uint32_t>(length);
    return h;
}

const kiv::ChannelLayout& documented(int number)
{
    // Static, so that the returned reference stays valid after the call. The number must be one of
    // the documented 0 to 4, since find() gives null for others.
    static const kiv::Layout layout = kiv::Layout::documented();
    return *layout.find(number);
}

TEST(Layout, DocumentedChannelsByNumberAndName)
{
    const kiv::Layout layout = kiv::Layout::documented();
    ASSERT_EQ(layout.size(), 5u);
    EXPECT_EQ(layout.find("pose")->kind, kiv::ChannelKind::Pose);
    EXPECT_EQ(layout.find("imu")->kind, kiv::ChannelKind::Imu);
    EXPECT_EQ(layout.find(2)->pixel_format.encoding, kiv::PixelEncoding::Mono8);
    EXPECT_EQ(layout.find("depth")->pixel_format.unit, "mm");
    EXPECT_EQ(layout.find("amplitude")->pixel_format.encoding, kiv::PixelEncoding::Mono16);
    EXPECT_TRUE(layout.find(3)->size_from_header());
    EXPECT_EQ(layout.find("lidar"), nullptr);
    EXPECT_EQ(layout.find(5), nullptr);

    // Where find() gives null, channel() makes up a raw layout carrying the number asked for, so a
    // caller has something to use for an unlisted channel.
    const kiv::ChannelLayout raw = layout.channel(9);
    EXPECT_EQ(raw.kind, kiv::ChannelKind::Raw);
    EXPECT_EQ(raw.number, 9);
}

TEST(Layout, ChannelNumberTakesANumberOrAName)
{
    const kiv::Layout layout = kiv::Layout::documented();
    EXPECT_EQ(layout.channel_number("grey"), 2);
    EXPECT_EQ(layout.channel_number("amplitude"), 4);
    EXPECT_EQ(layout.channel_number("3"), 3);
    EXPECT_EQ(layout.channel_number("17"), 17);  // not in the table: raw, still a channel
    // Refused in turn: an empty text, a name in the wrong case, a sign, trailing letters, a
    // leading space, and a number too large for a 32-bit int, whose limit is 2147483647.
    for (const char* text : {"", "Grey", "-1", "2x", " 2", "99999999999"})
        EXPECT_FALSE(layout.channel_number(text).has_value()) << text;
}

TEST(Layout, AddRefusesDuplicatesAndNumericNames)
{
    kiv::Layout layout = kiv::Layout::documented();
    kiv::ChannelLayout extra;
    extra.number = 7;
    extra.name = "grey";
    // Number 7 is free here, so the refusal can only come from the name, which channel 2 already
    // has.
    EXPECT_EQ(layout.add(extra).error().kind, kiv::Errc::BadLayout);
    // A numeric name is refused even when it equals the channel's own number; channel_number()
    // takes digits as a number, so such a name would be ambiguous.
    extra.name = "7";
    EXPECT_FALSE(layout.add(extra));
    extra.name = "";
    EXPECT_FALSE(layout.add(extra));
    extra.name = "lidar";
    // Now the name is new and the number is taken, the reverse of the first case.
    extra.number = 2;
    EXPECT_FALSE(layout.add(extra));
    extra.number = 7;
    // The same number and name pass once neither clashes, which also shows that the refused
    // attempts left nothing behind in the layout.
    EXPECT_TRUE(layout.add(extra));
    EXPECT_EQ(layout.channel_number("lidar"), 7);
}

// --- decoders ---------------------------------------------------------------

TEST(DecodePose, ReadsPositionOrientationStateAndTime)
{
    // Three values of position, then four of orientation. All are exact in binary, so the
    // comparisons below need no tolerance.
    const std::vector<std::uint8_t> payload = floats({1.5f, -2.f, 3.25f, 0.5f, -0.5f, 0.25f, 1.f});
    kiv::Result<kiv::Pose> pose = kiv::decode_pose(documented(0), header(2, 0, 28), payload.data(), payload.size());
    ASSERT_TRUE(pose) << pose.error().message();
    EXPECT_EQ(pose->position, (std::array<float, 3>{1.5f, -2.f, 3.25f}));
    EXPECT_EQ(pose->orientation, (std::array<float, 4>{0.5f, -0.5f, 0.25f, 1.f}));
    EXPECT_EQ(pose->state, kiv::TrackingState::Tracking);
    EXPECT_EQ(pose->device_time, 12.5);
}

TEST(DecodeImu, ReadsEverySampleAtItsStride)
{
    kiv::ChannelLayout padded = documented(1);
    // Each sample is 28 bytes: six floats that are read and one of padding.
    padded.imu.sample_bytes = 28;
    // The count now comes from the length, 56 / 28 = 2; the header below says 0 samples and must
    // be ignored.
    padded.imu.count_in_header = false;
    std::vector<std::uint8_t> payload;
    for (float base : {0.f, 10.f}) {
        // The 99 is the padding. A decoder stepping by 24 bytes instead of 28 would take it as the
        // first value of the second sample.
        std::vector<std::uint8_t> sample = floats({base + 1, base + 2, base + 3, base + 4, base + 5, base + 6, 99.f});
        payload.insert(payload.end(), sample.begin(), sample.end());
    }
    kiv::Result<kiv::ImuSamples> imu = kiv::decode_imu(padded, header(0, 0, 56), payload.data(), payload.size());
    ASSERT_TRUE(imu) << imu.error().message();
    ASSERT_EQ(imu->samples.size(), 2u);
    EXPECT_EQ(imu->samples[1].accel, (std::array<float, 3>{11.f, 12.f, 13.f}));
    EXPECT_EQ(imu->samples[1].gyro, (std::array<float, 3>{14.f, 15.f, 16.f}));
}

TEST(DecodeImage, ViewsThePayloadWithoutACopy)
{
    // Two bytes a pixel, three pixels wide and two high: 12 bytes, hence the stride of 6 checked
    // below.
    std::vector<std::uint8_t> payload(2 * 3 * 2);
    kiv::Result<kiv::ImageView> image =
        kiv::decode_image(documented(3), header(3, 2, payload.size()), payload.data(), payload.size());
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(image->height, 2u);
    EXPECT_STREQ(image->encoding, "mono16");
    EXPECT_EQ(image->stride, 6u);
    EXPECT_EQ(image->data, payload.data());
    EXPECT_EQ(image->size, payload.size());
}

// One payload against one layout: fits, or fails with these words.
struct PayloadCase {
    const char* name;
    int channel;  // of the documented layout; -1: the fixed-size image below
    std::uint32_t value2;
    std::uint32_t value3;
    // Used both for the buffer and for the length in the header, so the two agree in each case; it
    // is the layout that the size is tested against.
    std::size_t size;
    const char* said;  // empty: decodes; else in the error's detail
};

class PayloadFit : public ::testing::TestWithParam<PayloadCase> {};

// Changes a copy, so the shared documented table stays as it is. At 4x2 mono8 it needs 8 bytes
// whatever size the header gives.
kiv::ChannelLayout fixed_image()
{
    kiv::ChannelLayout layout = documented(2);
    layout.width = 4;
    layout.height = 2;
    return layout;
}

std::string decode_words(const kiv::ChannelLayout& layout, const kiv::FrameHeader& h, const std::uint8_t* data,
                         std::size_t size)
{
    // Generic because each decoder returns a different Result type; success becomes the empty text
    // that the table uses for "decodes".
    auto words = [](const auto& result) { return result ? std::string() : result.error().detail; };
    switch (layout.kind) {
    case kiv::ChannelKind::Pose: return words(kiv::decode_pose(layout, h, data, size));
    case kiv::ChannelKind::Imu: return words(kiv::decode_imu(layout, h, data, size));
    case kiv::ChannelKind::Image: return words(kiv::decode_image(layout, h, data, size));
    case kiv::ChannelKind::Raw: break;
    }
    // Not empty, so a raw layout cannot pass for a payload that decoded.
    return "raw";
}

TEST_P(PayloadFit, DecodesOrSaysWhatWasExpected)
{
    const PayloadCase& c = GetParam();
    const kiv::ChannelLayout layout = c.channel < 0 ? fixed_image() : documented(c.channel);
    // The payload sits at the end of a guarded allocation: ASan sees any read past it.
    std::vector<std::uint8_t> bytes(c.size);
    const kiv::FrameHeader h = header(c.value2, c.value3, c.size);
    const std::string words = decode_words(layout, h, bytes.data(), bytes.size());
    // The yes-or-no check and the decoder must reach the same verdict on each row; a rule added to
    // only one of them fails here.
    EXPECT_EQ(kiv::fits_layout(layout, h, c.size), std::string(c.said).empty());
    if (std::string(c.said).empty()) {
        EXPECT_EQ(words, "");
    } else {
        EXPECT_NE(words.find(c.said), std::string::npos) << words;
    }
}

// Each failing row isolates one rule. PoseUnknownState has the right 28 bytes and fails on the
// state alone, and ImuSampleTooSmall has one sample of 12 in 12 bytes, so only the minimum of 24
// refuses it. GreyHeaderDisagrees needs 640 * 400 = 256000 bytes but has 2048. In GreyHuge the
// pixel count would wrap to 1 in 32 bits and seem to fit in 16 bytes, so the size must be refused
// before such a product is trusted. ImuNoSamples shows that an empty payload is valid when the
// header announces no samples.
INSTANTIATE_TEST_SUITE_P(
    Table, PayloadFit,
    ::testing::Values(PayloadCase{"PoseExact", 0, 3, 0, 28, ""},
                      PayloadCase{"PoseShort", 0, 2, 0, 27, "expected 28 bytes (7 float32), got 27"},
                      PayloadCase{"PoseLong", 0, 2, 0, 32, "expected 28 bytes (7 float32), got 32"},
                      PayloadCase{"PoseEmpty", 0, 2, 0, 0, "got 0"},
                      PayloadCase{"PoseUnknownState", 0, 4, 0, 28, "tracking state 4 in value2, expected 0 to 3"},
                      PayloadCase{"ImuOneSample", 1, 1, 24, 24, ""}, PayloadCase{"ImuThreeSamples", 1, 3, 24, 72, ""},
                      PayloadCase{"ImuShort", 1, 1, 24, 23, "expected 24 bytes (1 samples of 24 bytes), got 23"},
                      PayloadCase{"ImuLong", 1, 1, 24, 48, "expected 24 bytes (1 samples of 24 bytes), got 48"},
                      PayloadCase{"ImuSampleTooSmall", 1, 1, 12, 12, "a sample of 12 bytes, expected at least 24"},
                      PayloadCase{"ImuNoSamples", 1, 0, 24, 0, ""}, PayloadCase{"GreyExact", 2, 64, 32, 2048, ""},
                      PayloadCase{"GreyShort", 2, 64, 32, 2047, "expected 2048 bytes (64x32 mono8), got 2047"},
                      PayloadCase{"GreyLong", 2, 64, 32, 2049, "got 2049"},
                      PayloadCase{"GreyHeaderDisagrees", 2, 640, 400, 2048, "expected 256000 bytes (640x400 mono8)"},
                      PayloadCase{"GreyZeroWidth", 2, 0, 32, 0, "an image of 0x32 mono8 pixels"},
                      PayloadCase{"GreyZeroHeight", 2, 64, 0, 0, "an image of 64x0 mono8 pixels"},
                      PayloadCase{"GreyHuge", 2, 0xFFFFFFFFu, 0xFFFFFFFFu, 16, "an image of 4294967295x4294967295"},
                      PayloadCase{"DepthExact", 3, 4, 2, 16, ""},
                      PayloadCase{"DepthOddLength", 3, 4, 2, 15, "expected 16 bytes (4x2 mono16), got 15"},
                      PayloadCase{"AmplitudeHalfSize", 4, 4, 2, 8, "expected 16 bytes (4x2 mono16), got 8"},
                      PayloadCase{"FixedSizeIgnoresHeader", -1, 640, 400, 8, ""},
                      PayloadCase{"FixedSizeShort", -1, 4, 2, 7, "expected 8 bytes (4x2 mono8), got 7"}),
    [](const ::testing::TestParamInfo<PayloadCase>& info) { return std::string(info.param.name); });

TEST(Decode, WrongKindSaysWhichChannel)
{
    // 28 bytes is the right length for a pose, so only the kind can be at fault.
    const std::vector<std::uint8_t> payload(28);
    kiv::Result<kiv::ImageView> image = kiv::decode_image(documented(0), header(0, 0, 28), payload.data(), 28);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind, kiv::Errc::Undecodable);
    // The detail names the channel and both kinds, while the summary below is the general sentence
    // without them.
    EXPECT_EQ(image.error().detail, "channel 0 (pose) is pose, not image");
    EXPECT_EQ(image.error().summary(), "the payload does not fit its channel's layout");
}

TEST(Decode, FramesDecodeWithTheirLayout)
{
    const std::vector<std::uint8_t> payload = floats({1, 2, 3, 1, 0, 0, 0});
    kiv::Frame frame;
    frame.header = header(1, 0, payload.size());
    frame.payload = payload;
    EXPECT_EQ(frame.pose().error().kind, kiv::Errc::Undecodable);  // no layout: raw
    frame.layout = std::make_shared<const kiv::ChannelLayout>(documented(0));
    ASSERT_TRUE(frame.pose());
    // The state follows from the 1 passed as value2 in the header above.
    EXPECT_EQ(frame.pose()->state, kiv::TrackingState::Initializing);
    EXPECT_EQ(frame.sequence(), 41u);
    EXPECT_FALSE(frame.imu());

    // The view holds bare pointers into the frame, both payload and layout, so the frame must
    // outlive it.
    kiv::FrameView view;
    view.header = frame.header;
    view.payload = frame.payload.data();
    view.size = frame.payload.size();
    view.layout = frame.layout.get();
    ASSERT_TRUE(view.pose());
    EXPECT_EQ(view.pose()->position[2], 3.f);
    EXPECT_EQ(view.device_time(), 12.5);
}

}  // namespace
