// Layout files: the shipped example, another device's file, each kind of
// fault naming its field, and KIV_LAYOUT. Not in the Windows build, whose
// cross environment has no JSON reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <kiv/kiv.hpp>
#include <kiv/layout_file.hpp>

namespace {

// Feeds layout texts to the reader and checks the resulting table, or the wording of the refusal.
// Most cases build their JSON with channels(), which wraps bare channel entries in the top-level
// object, so that each test shows only the entries it is about. Good layouts are compared field by
// field through expect_same_layout(), also after a trip through write_layout() and back. Bad ones
// run through one parameterised test that expects the error to begin with the path of the faulty
// field. The last tests choose the layout through KIV_LAYOUT and end with a login that must refuse
// a broken file.
std::string channels(const std::string& entries) { return "{\"channels\": [" + entries + "]}"; }

// Every field of every channel alike, channel by channel.
void expect_same_layout(const kiv::Layout& got_layout, const kiv::Layout& expected)
{
    // Without the size check an extra channel would go unnoticed, because the loop walks only the
    // expected ones. A failed ASSERT_ returns from this helper alone; the calling test goes on.
    ASSERT_EQ(got_layout.size(), expected.size());
    for (const kiv::ChannelLayout& want : expected.channels()) {
        // Channels are paired by number, so the order in which the two layouts hold them is not
        // compared.
        const kiv::ChannelLayout* got = got_layout.find(want.number);
        ASSERT_NE(got, nullptr) << want.name;
        EXPECT_EQ(got->name, want.name);
        EXPECT_EQ(got->kind, want.kind);
        EXPECT_EQ(got->width, want.width);
        EXPECT_EQ(got->height, want.height);
        EXPECT_EQ(got->pixel_format.encoding, want.pixel_format.encoding) << want.name;
        EXPECT_EQ(got->pixel_format.unit, want.pixel_format.unit) << want.name;
        EXPECT_EQ(got->imu.sample_bytes, want.imu.sample_bytes);
        EXPECT_EQ(got->imu.count_in_header, want.imu.count_in_header);
    }
}

TEST(LayoutFile, TheExampleFileIsTheDocumentedLayout)
{
    // The directory macro must expand to a string literal, since it is joined to the file name by
    // literal concatenation at compile time.
    kiv::Result<kiv::Layout> read = kiv::read_layout_file(KIV_EXAMPLES_DIR "/documented_layout.json");
    ASSERT_TRUE(read) << read.error().message();
    // Ties the shipped file to the built-in table: a change to either one alone fails here.
    expect_same_layout(*read, kiv::Layout::documented());
}

// What write_layout() writes reads back as the layout it was given, for
// every kind and every choice a kind has (sizes and strides from the header
// or fixed, a unit or none, the sample count from the header or the length).
TEST(LayoutFile, WrittenLayoutReadsBackAsItWas)
{
    // This layout supplies what the documented one may not: a fixed size, a sample count taken
    // from the length, and a raw channel.
    kiv::Result<kiv::Layout> other = kiv::read_layout(channels(
        R"({"number": 5, "name": "thermal", "kind": "image", "pixel_format": "mono16", "unit": "cK", "size": [160, 120]},
           {"number": 6, "name": "accel", "kind": "imu", "sample_bytes": 32, "sample_count": "length"},
           {"number": 7, "name": "position", "kind": "pose"},
           {"number": 8, "name": "log", "kind": "raw"})"));
    ASSERT_TRUE(other) << other.error().message();
    // The default-constructed layout covers the empty case, which must be written as a readable
    // file with no channels.
    for (const kiv::Layout& layout : {kiv::Layout::documented(), *other, kiv::Layout()}) {
        const std::string text = kiv::write_layout(layout);
        kiv::Result<kiv::Layout> back = kiv::read_layout(text);
        // The written text is added to the message, because a refusal here can come from the
        // writer as well as from the reader.
        ASSERT_TRUE(back) << back.error().message() << "\n" << text;
        expect_same_layout(*back, layout);
    }
}

TEST(LayoutFile, AnotherDevice)
{
    kiv::Result<kiv::Layout> read = kiv::read_layout(channels(
        R"({"number": 5, "name": "thermal", "kind": "image", "pixel_format": "mono16", "unit": "cK", "size": [160, 120]},
           {"number": 6, "name": "accel", "kind": "imu", "sample_bytes": 32, "sample_count": "length"},
           {"number": 8, "name": "log", "kind": "raw"})"));
    ASSERT_TRUE(read) << read.error().message();
    const kiv::ChannelLayout& thermal = *read->find("thermal");
    EXPECT_EQ(thermal.width, 160u);
    EXPECT_EQ(thermal.height, 120u);
    EXPECT_EQ(thermal.pixel_format.unit, "cK");
    EXPECT_EQ(read->find(6)->imu.sample_bytes, 32u);
    // "length" in the file means that the sample count follows from the payload size, so the
    // header's count is not used.
    EXPECT_FALSE(read->find(6)->imu.count_in_header);
    EXPECT_EQ(read->find("log")->kind, kiv::ChannelKind::Raw);
    // Channel 0 is the pose in the documented table; its absence shows that a file replaces that
    // table and is not merged into it.
    EXPECT_EQ(read->find(0), nullptr);
}

// One faulty text and the start of the detail it must produce. The text is a std::string because
// channels() builds most of them at run time.
struct FileFault {
    const char* name;
    std::string text;
    const char* said;  // the detail begins with it
};

class LayoutFileFaults : public ::testing::TestWithParam<FileFault> {};

TEST_P(LayoutFileFaults, NameTheField)
{
    kiv::Result<kiv::Layout> read = kiv::read_layout(GetParam().text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, kiv::Errc::BadLayout);
    // rfind() with position 0 can match only at the start, so this is a "begins with" test: it
    // gives 0 on a match and npos otherwise. The table may therefore leave out the tail of a long
    // message.
    EXPECT_EQ(read.error().detail.rfind(GetParam().said, 0), 0u) << read.error().detail;
}

// A valid first entry for the cases whose fault must be reported at index 1.
const std::string kPose = R"({"number": 0, "name": "pose", "kind": "pose"})";

// The expected texts fix how a fault is located. A field is named as channels[0].number and an
// array element as channels[0].size[0], while duplicates and bad names are reported on the whole
// entry, as channels[1]. BadPixelFormat has two faulty images after a good pose, and the first, at
// index 1, is the one reported. SampleTooSmall gives 12 bytes where at least 24 are needed, the
// room for six float32 values. A new check in the reader can change which fault is found first and
// so break a row.
INSTANTIATE_TEST_SUITE_P(
    Table, LayoutFileFaults,
    ::testing::Values(
        FileFault{"NotJson", "{\"channels\": [", "the text is not JSON"},
        FileFault{"NotAnObject", "[]", "(top level): expected an object"},
        FileFault{"NoChannels", "{}", "channels: expected an array"},
        FileFault{"UnknownTopField", "{\"channels\": [], \"colour\": 1}", "colour: unknown field"},
        FileFault{"ChannelNotObject", channels(kPose + ", 3"), "channels[1]: expected an object"},
        FileFault{"NoNumber", channels(R"({"name": "pose", "kind": "pose"})"), "channels[0].number: missing"},
        FileFault{"NegativeNumber", channels(R"({"number": -1, "name": "pose", "kind": "pose"})"),
                  "channels[0].number: expected a whole number"},
        FileFault{"NumberAsText", channels(R"({"number": "0", "name": "pose", "kind": "pose"})"),
                  "channels[0].number: expected a whole number"},
        FileFault{"NoName", channels(R"({"number": 0, "kind": "pose"})"), "channels[0].name: expected a text"},
        FileFault{"BadKind", channels(R"({"number": 0, "name": "a", "kind": "lidar"})"),
                  "channels[0].kind: expected pose, imu, image or raw"},
        FileFault{"UnknownField", channels(R"({"number": 0, "name": "a", "kind": "pose", "rate": 100})"),
                  "channels[0].rate: unknown field"},
        FileFault{"BadPixelFormat",
                  channels(kPose + R"(, {"number": 1, "name": "i", "kind": "image"}, )" +
                           R"({"number": 2, "name": "g", "kind": "image", "pixel_format": "rgb8"})"),
                  "channels[1].pixel_format: expected mono8 or mono16"},
        FileFault{"PixelFormatOnPose",
                  channels(R"({"number": 0, "name": "a", "kind": "pose", "pixel_format": "mono8"})"),
                  "channels[0].pixel_format: only for kind image"},
        FileFault{
            "SampleBytesOnImage",
            channels(R"({"number": 0, "name": "a", "kind": "image", "pixel_format": "mono8", "sample_bytes": 24})"),
            "channels[0].sample_bytes: only for kind imu"},
        FileFault{"BadSize",
                  channels(R"({"number": 0, "name": "a", "kind": "image", "pixel_format": "mono8", "size": [640]})"),
                  "channels[0].size: expected \"header\" or [width, height]"},
        FileFault{"ZeroWidth",
                  channels(R"({"number": 0, "name": "a", "kind": "image", "pixel_format": "mono8", "size": [0, 4]})"),
                  "channels[0].size[0]: expected a whole number from 1"},
        FileFault{"UnitNotText",
                  channels(R"({"number": 0, "name": "a", "kind": "image", "pixel_format": "mono16", "unit": 1})"),
                  "channels[0].unit: expected a text"},
        FileFault{"SampleTooSmall", channels(R"({"number": 1, "name": "imu", "kind": "imu", "sample_bytes": 12})"),
                  "channels[0].sample_bytes: expected \"header\" or a whole number from 24"},
        FileFault{"BadSampleCount", channels(R"({"number": 1, "name": "imu", "kind": "imu", "sample_count": 2})"),
                  "channels[0].sample_count: expected \"header\" or \"length\""},
        FileFault{"DuplicateNumber", channels(kPose + R"(, {"number": 0, "name": "b", "kind": "raw"})"),
                  "channels[1]: channel 0 is already in the layout"},
        FileFault{"DuplicateName", channels(kPose + R"(, {"number": 1, "name": "pose", "kind": "raw"})"),
                  "channels[1]: the name 'pose' is already in the layout"},
        FileFault{"NumericName", channels(R"({"number": 1, "name": "2", "kind": "raw"})"),
                  "channels[0]: a channel's name must be a word"}),
    [](const ::testing::TestParamInfo<FileFault>& info) { return std::string(info.param.name); });

TEST(LayoutFile, MissingFileNamesThePath)
{
    // A file that cannot be opened is reported with the same kind as a malformed one, so the path
    // in the detail is what tells the two apart.
    kiv::Result<kiv::Layout> read = kiv::read_layout_file("/nonexistent/layout.json");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, kiv::Errc::BadLayout);
    EXPECT_NE(read.error().detail.find("/nonexistent/layout.json"), std::string::npos);
}

// KIV_LAYOUT is process-wide: these cases set and restore it.
class LayoutEnvironment : public ::testing::Test {
protected:
    // Runs even when an ASSERT_ ends a test early, so the variable cannot leak into a later test
    // of the same process. It is removed whatever value the process started with.
    void TearDown() override { unsetenv("KIV_LAYOUT"); }
};

TEST_F(LayoutEnvironment, UnsetIsTheDocumentedLayout)
{
    // The process may have been started with the variable set, and TearDown() has not run before
    // the first test.
    unsetenv("KIV_LAYOUT");
    kiv::Result<kiv::Layout> layout = kiv::Layout::from_environment();
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->channel_number("amplitude"), 4);
}

TEST_F(LayoutEnvironment, ReadsTheFileItNames)
{
    const std::string path = testing::TempDir() + "kiv_layout_env.json";
    // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
    // the file before anything reads it.
    std::ofstream(path) << channels(R"({"number": 3, "name": "thermal", "kind": "image", "pixel_format": "mono16"})");
    // The final 1 makes setenv() replace a value that is already there.
    setenv("KIV_LAYOUT", path.c_str(), 1);
    kiv::Result<kiv::Layout> layout = kiv::Layout::from_environment();
    ASSERT_TRUE(layout) << layout.error().message();
    EXPECT_EQ(layout->channel_number("thermal"), 3);
    // The documented table has a pose channel, so its absence shows that the file was used
    // instead.
    EXPECT_EQ(layout->find("pose"), nullptr);

    // Opening the same path again truncates it, and KIV_LAYOUT still names it, so the next login
    // meets the broken text.
    std::ofstream(path) << "{\"channels\": 1}";
    kiv::LoginOptions options;
    // No simulator is started in this test, so a login that got as far as connecting would report
    // a different kind of error. BadLayout therefore shows that the layout is read and refused
    // first.
    options.port = 1;
    kiv::Result<kiv::Device> device = kiv::Device::login(options);
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().kind, kiv::Errc::BadLayout);
    // The words may stand anywhere in the detail here, unlike in the table above, where they must
    // open it.
    EXPECT_NE(device.error().detail.find("channels: expected an array"), std::string::npos) << device.error().detail;
}

}  // namespace
