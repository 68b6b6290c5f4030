// Recordings: a three-channel MCAP recording of kiv-sim read back by the
// published MCAP reader (run with node), compared frame by frame with what
// the simulated device sent; the same file replayed by kiv-sim, summarised
// and exported to CSV. Hostile files refused alike by every program that
// reads recordings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "kiv_sdk.h"
#include "recording/reader.h"
#include "recording/wire_header.h"
#include "json_lines.h"
#include "run_program.h"
#include "sim_process.h"
#include "streaming/stream_stats.h"

using kiv::test::json_lines;
using kiv::test::ProgramRun;
using kiv::test::run_program;
using nlohmann::json;

namespace {

// The name comes last: it carries the recording format.
std::string temp_path(const std::string& name) { return testing::TempDir() + std::to_string(::getpid()) + "-" + name; }

// The argument vector is program, --port, then args as given, so an option such as --json that
// belongs before the subcommand has to stand first in args.
ProgramRun kiv_at(uint16_t port, std::vector<std::string> args)
{
    std::vector<std::string> argv{KIV_CLI_PATH, "--port", std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, 60);
}

// What the published reader makes of the file (tests/cli/mcap_reader/check.js);
// a failure to read it fails the test.
json reference_reading(const std::string& path)
{
    // Opening the package's own file shows that it is installed; without this check a missing
    // package would surface as an unexplained failure of check.js.
    std::ifstream installed(std::string(KIV_MCAP_READER_DIR) + "/node_modules/@mcap/core/package.json");
    if (!installed || std::string(KIV_NODE).empty()) {
        ADD_FAILURE() << "node or the MCAP reader package is missing: run bash scripts/setup";
        return {};
    }
    ProgramRun run = run_program({KIV_NODE, std::string(KIV_MCAP_READER_DIR) + "/check.js", path}, 120);
    EXPECT_EQ(run.status, 0) << run.err;
    // With exceptions switched off, text that is not JSON gives a discarded value instead of
    // throwing, so the test can report what node printed on both streams.
    json reading = json::parse(run.out, nullptr, false);
    EXPECT_FALSE(reading.is_discarded()) << run.out << run.err;
    // A discarded value is turned into null. Callers must test contains() before they index the
    // result: it is false on null, while operator[] on a const json needs the key to be there.
    return reading.is_discarded() ? json{} : reading;
}

// Every message of a channel is a frame as the device sent it: its header's
// CRC-32 matches its payload, the device's counter runs without a break, and
// the recording's own numbering and times go up one by one.
void expect_frames_as_sent(const json& channel, size_t count, const std::string& topic)
{
    const json& messages = channel["messages"];
    // The count is asserted first because the loop below would pass on an empty list. A failed
    // ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(messages.size(), count) << topic;
    for (size_t i = 0; i < messages.size(); ++i) {
        const json& m = messages[i];
        SCOPED_TRACE(topic + " message " + std::to_string(i));
        EXPECT_EQ(m["magic"], 0x33CCCC33u);
        EXPECT_TRUE(m["crcMatches"].get<bool>());
        EXPECT_EQ(m["length"], m["payloadBytes"]);
        // The recording's numbering starts at 0, whereas the device's counter in value0 may start
        // anywhere and is only compared with the message before it.
        EXPECT_EQ(m["sequence"], i);
        EXPECT_EQ(m["logTime"], m["publishTime"]);
        if (i > 0) {
            // The sum is taken in 32 bits, so a counter that goes from 4294967295 to 0 still
            // counts as unbroken.
            EXPECT_EQ(m["value0"].get<uint32_t>(), messages[i - 1]["value0"].get<uint32_t>() + 1);
            // Times arrive as decimal strings and are compared as 64-bit integers; compared as
            // text, "9" would come after "10". Equal times are accepted, since two frames may
            // share one.
            EXPECT_GE(std::stoull(m["logTime"].get<std::string>()),
                      std::stoull(messages[i - 1]["logTime"].get<std::string>()));
        }
    }
}

// Fixture for tests that record from a live simulator. Each test gets its own simulator process
// and its own file path, and TearDown removes the file even when an assertion ended the test
// early.
class Recording : public testing::Test {
protected:
    // The process starts while the fixture is built, so a failed start can only show through ok(),
    // which each test checks, directly or through record_three_channels, before it uses a port.
    kiv::test::SimProcess sim_{{"--quiet"}};
    const std::string mcap_ = temp_path("run.mcap");
    void TearDown() override { std::remove(mcap_.c_str()); }

    // Records `frames` frames from each of channels 0, 1 and 2 into mcap_. The command prints one
    // JSON summary per channel, so three lines each reporting `frames` show that no channel
    // stopped short.
    void record_three_channels(int frames)
    {
        ASSERT_TRUE(sim_.ok()) << sim_.error();
        ProgramRun run =
            kiv_at(sim_.command_port(), {"--json", "record", "--channel", "0", "--channel", "1", "--channel", "2",
                                         "--frames", std::to_string(frames), "--out", mcap_});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<json> summaries = json_lines(run.out);
        ASSERT_EQ(summaries.size(), 3u) << run.out;
        for (const json& summary : summaries) EXPECT_EQ(summary["frames"], frames);
    }
};

TEST_F(Recording, ThreeChannelsReadWholeByTheReferenceReader)
{
    record_three_channels(60);
    const json reading = reference_reading(mcap_);
    ASSERT_TRUE(reading.contains("channels")) << reading.dump();

    for (int channel : {0, 1, 2}) {
        const std::string topic = "/kiv/channel/" + std::to_string(channel);
        ASSERT_TRUE(reading["channels"].contains(topic)) << reading["channels"].dump();
        const json& c = reading["channels"][topic];
        EXPECT_EQ(c["messageEncoding"], "kiv.frame");
        EXPECT_EQ(c["metadata"]["device_channel"], std::to_string(channel));
        expect_frames_as_sent(c, 60, topic);
        // The statistics are keyed by the MCAP channel id, not by the device's channel number, and
        // JSON keys are strings, hence the lookup through c["id"].
        EXPECT_EQ(reading["statistics"]["channelMessageCounts"][std::to_string(c["id"].get<int>())], 60);
    }
    // Images: the header carries width and height, the payload is their product.
    const json& image = reading["channels"]["/kiv/channel/2"]["messages"][0];
    // One byte per pixel makes the payload length equal to width times height. All three values
    // are widened to 64 bits so that the product cannot overflow.
    EXPECT_EQ(image["length"].get<uint64_t>(), image["value2"].get<uint64_t>() * image["value3"].get<uint64_t>());

    // Beside the raw channels: the typed topics of the three, the grey
    // camera's camera_info and /tf_static.
    for (const char* topic : {"/kiv/pose", "/kiv/imu", "/kiv/grey/image_raw", "/kiv/grey/camera_info", "/tf_static"}) {
        ASSERT_TRUE(reading["channels"].contains(topic)) << topic;
        EXPECT_EQ(reading["channels"][topic]["messageEncoding"], "cdr") << topic;
    }
    const json& statistics = reading["statistics"];
    uint64_t messages = 0;
    // The sum runs over typed and raw channels alike. It is held against the file's own
    // messageCount here and against the number of messages actually streamed further down, so a
    // wrong total in the statistics cannot pass unnoticed.
    for (const auto& [id, count] : statistics["channelMessageCounts"].items()) messages += count.get<uint64_t>();
    EXPECT_EQ(statistics["messageCount"], messages);
    // Eight channels: the three raw ones and the five typed topics checked above.
    EXPECT_EQ(statistics["channelCount"], 8);
    // The device, its settings, its calibration, the layout, and the drop
    // counts written at the end.
    EXPECT_EQ(statistics["metadataCount"], 5);
    // 60 grey images of 256 000 bytes fill several chunks; each has its index.
    EXPECT_GE(statistics["chunkCount"].get<int>(), 2);
    // Every chunk needs both an entry in the summary and its message indexes; without them a
    // reader that seeks would miss messages which a sequential reader still finds.
    EXPECT_EQ(reading["chunkIndexes"], statistics["chunkCount"]);
    EXPECT_EQ(reading["chunksWithMessageIndexes"], statistics["chunkCount"]);
    EXPECT_TRUE(reading["indexedMatchesStreamed"].get<bool>());
    EXPECT_TRUE(reading["streamReaderDone"].get<bool>());
    EXPECT_TRUE(reading["dataSectionCrcMatches"].get<bool>());
    EXPECT_EQ(reading["streamedMessages"], messages);

    // The device's records as metadata, as the device reads them back now.
    const json& metadata = reading["metadata"];
    ProgramRun smart = kiv_at(sim_.command_port(), {"--json", "get", "smart"});
    ASSERT_EQ(smart.status, 0) << smart.err;
    // The setting is stored as JSON text inside a metadata string. Both sides are parsed before
    // comparison, so spacing and key order do not matter.
    EXPECT_EQ(json::parse(metadata["kiv.settings"]["smart"].get<std::string>()), json::parse(smart.out)["smart"]);
    EXPECT_EQ(metadata["kiv.device"]["address"], "127.0.0.1:" + std::to_string(sim_.command_port()));
    EXPECT_NE(metadata["kiv.device"]["hardware_status"].get<std::string>().find("kiv-sim"), std::string::npos);
    for (const char* record : {"lens0", "lens1", "imu", "cam2imu", "imu2cam", "tof2imu", "imu2tof"})
        EXPECT_TRUE(metadata["kiv.calibration"].contains(record)) << record;
    // A disk that keeps up with three channels drops nothing.
    EXPECT_EQ(metadata["kiv.drops"], json::parse(R"({"0": "0", "1": "0", "2": "0"})"));
    // The layout the run had, the documented device's, as a layout file's text.
    const json layout = json::parse(metadata["kiv.layout"]["json"].get<std::string>(), nullptr, false);
    ASSERT_TRUE(layout.contains("channels")) << metadata["kiv.layout"].dump();
    // The layout lists all five channels of the device although only three were recorded: it
    // describes the device, not the choice made for this run.
    ASSERT_EQ(layout["channels"].size(), 5u);
    EXPECT_EQ(layout["channels"][2], json::parse(R"({"number": 2, "name": "grey", "kind": "image",
                                                     "pixel_format": "mono8", "size": "header"})"));
}

TEST_F(Recording, OneChannelStreamIntoMcap)
{
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    ProgramRun run = kiv_at(sim_.command_port(), {"stream", "--channel", "1", "--frames", "25", "--out", mcap_});
    ASSERT_EQ(run.status, 0) << run.err;
    const json reading = reference_reading(mcap_);
    ASSERT_TRUE(reading.contains("channels")) << reading.dump();
    // Unlike record, stream writes just the raw channel here, with no typed topics beside it, so
    // the file has exactly one channel.
    ASSERT_EQ(reading["channels"].size(), 1u);
    expect_frames_as_sent(reading["channels"]["/kiv/channel/1"], 25, "/kiv/channel/1");
    EXPECT_EQ(reading["statistics"]["chunkCount"], 1);
    EXPECT_TRUE(reading["dataSectionCrcMatches"].get<bool>());
}

TEST_F(Recording, ReplayedByTheSimulatorFrameForFrame)
{
    record_three_channels(40);
    // A second simulator serves the recording on ports of its own while sim_ keeps running, so the
    // next command must use the port of `replaying`.
    kiv::test::SimProcess replaying({"--quiet", "--replay", mcap_});
    ASSERT_TRUE(replaying.ok()) << replaying.error();
    const std::string again = temp_path("again.mcap");
    // With --raw the second file holds no typed messages, which is why its message count below is
    // exactly 3 channels times 40 frames, 120.
    ProgramRun run = kiv_at(replaying.command_port(), {"--json", "record", "--raw", "--channel", "0", "--channel", "1",
                                                       "--channel", "2", "--frames", "40", "--out", again});
    ASSERT_EQ(run.status, 0) << run.err;

    // Frames by channel, header and payload bytes, as our reader gives them.
    auto frames = [](const std::string& path) {
        std::map<int32_t, std::vector<std::string>> out;
        std::string error;
        auto source = kiv::recording::open_recording(path, error);
        EXPECT_TRUE(source) << error;
        kiv::recording::Frame frame;
        // next() returns false both at the end and on damage; only the error text tells them
        // apart, so it is checked after the loop. The test on source keeps a failed opening from
        // being dereferenced.
        while (source && source->next(frame, error)) {
            unsigned char header[32];
            kiv::recording::encode_wire_header(frame.info, header);
            // The decoded header is encoded again into its 32 wire bytes and joined to the
            // payload, so one string comparison covers every header field and every payload byte.
            // Receive times are left out because they differ between the two recordings.
            out[frame.channel].push_back(std::string(reinterpret_cast<char*>(header), 32) +
                                         std::string(frame.payload.begin(), frame.payload.end()));
        }
        EXPECT_TRUE(error.empty()) << error;
        return out;
    };
    const auto sent = frames(mcap_), received = frames(again);
    for (int32_t channel : {0, 1, 2}) {
        ASSERT_EQ(received.at(channel).size(), 40u);
        // Comparing by index also fixes the order: the replay has to begin with the first recorded
        // frame and may neither skip nor repeat one.
        for (size_t i = 0; i < 40; ++i) EXPECT_EQ(received.at(channel)[i], sent.at(channel)[i]) << channel << "/" << i;
    }
    const json reading = reference_reading(again);
    ASSERT_TRUE(reading.contains("statistics")) << reading.dump();
    EXPECT_EQ(reading["statistics"]["messageCount"], 120);
    std::remove(again.c_str());
}

// A recording of all five channels in each compression and with each choice
// of messages, checked by the field's tools (tests/recording/typed_check):
// every typed message decodes as its raw frame, the calibration's topics are
// the device's calibration, and the readers of raw frames read the raw ones.
struct CliTypedCase {
    const char* name;
    // Appended to the record command after the channels; an empty list tests the defaults.
    std::vector<std::string> flags;
    // Whether the raw frames stay in the file beside the typed messages. It decides the expected
    // profile and whether the frame readers find anything.
    bool raw;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay beside the
// type. Without it a failure would print the parameter as raw bytes.
void PrintTo(const CliTypedCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one Recording already has.
class RecordingTyped : public Recording, public testing::WithParamInterface<CliTypedCase> {};

TEST_P(RecordingTyped, FieldToolsCheckEveryTopic)
{
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    const std::string dir = KIV_TYPED_CHECK_DIR, calibration = temp_path("calibration.json");
    if (std::string(KIV_NODE).empty() || !std::ifstream(dir + "/node_modules/@mcap/support/package.json"))
        FAIL() << "node or the typed check's packages are missing: run bash scripts/setup-npm";
    ProgramRun calib = kiv_at(sim_.command_port(), {"--json", "calib", "all"});
    ASSERT_EQ(calib.status, 0) << calib.err;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before check.js opens it.
    std::ofstream(calibration) << calib.out;

    std::vector<std::string> args{"record", "--frames", "12", "--out", mcap_};
    for (const char* channel : {"0", "1", "2", "3", "4"}) args.insert(args.end(), {"--channel", channel});
    args.insert(args.end(), GetParam().flags.begin(), GetParam().flags.end());
    ProgramRun run = kiv_at(sim_.command_port(), args);
    ASSERT_EQ(run.status, 0) << run.err;

    ProgramRun check = run_program({KIV_NODE, dir + "/check.js", mcap_, "host", calibration}, 120);
    // Removed before the assertion, which would otherwise return early and leave the file behind.
    std::remove(calibration.c_str());
    ASSERT_EQ(check.status, 0) << check.err;
    const json reading = json::parse(check.out, nullptr, false);
    ASSERT_TRUE(reading.is_object()) << check.out;
    // Comparing with an empty array, rather than checking a size, makes a failure print every
    // complaint of the checker.
    EXPECT_EQ(reading["wrong"], json::array());
    // The file names the ros2 profile only when the raw kiv.frame channels are left out.
    EXPECT_EQ(reading["profile"], GetParam().raw ? "" : "ros2");
    const json& topics = reading["topics"];
    // Topics fed by frames have one message per recorded frame, 12 here; those that describe the
    // calibration are written once.
    const struct {
        const char* topic;
        int messages;
    } expected[] = {{"/kiv/pose", 12},
                    {"/kiv/grey/image_raw", 12},
                    {"/kiv/grey/camera_info", 1},
                    {"/kiv/depth/image_raw", 12},
                    {"/kiv/depth/camera_info", 1},
                    {"/kiv/amplitude/image_raw", 12},
                    {"/kiv/amplitude/camera_info", 1},
                    {"/tf_static", 1}};
    for (const auto& e : expected) {
        ASSERT_TRUE(topics.contains(e.topic)) << e.topic << " in " << topics.dump();
        EXPECT_EQ(topics[e.topic]["messages"], e.messages) << e.topic;
    }
    // Only a lower bound is possible, because one frame can carry several IMU samples.
    EXPECT_GE(topics["/kiv/imu"]["messages"].get<int>(), 12) << "one message per IMU sample";
    // Stamped with the device's time on the host clock, not when received.
    EXPECT_LT(topics["/kiv/pose"]["stampsAtLogTime"].get<int>(), 12);
    EXPECT_LT(topics["/kiv/grey/image_raw"]["stampsAtLogTime"].get<int>(), 12);
    EXPECT_EQ(topics["/tf_static"]["frameIds"], json::array({"kiv_imu>kiv_grey", "kiv_imu>kiv_tof"}));

    // The raw frames, when kept, are what the recording library reads.
    ProgramRun summary = run_program({KIV_CLI_PATH, "--json", "stream", "--in", mcap_});
    // A file of typed messages alone is valid MCAP, yet to the raw frame reader it is a recording
    // without frames: it exits 1 and says so. With raw frames kept there is one summary line per
    // channel, five in all.
    if (GetParam().raw) {
        ASSERT_EQ(summary.status, 0) << summary.err;
        EXPECT_EQ(json_lines(summary.out).size(), 5u) << summary.out;
    } else {
        EXPECT_EQ(summary.status, 1);
        EXPECT_NE(summary.err.find(mcap_ + " holds no frame"), std::string::npos) << summary.err;
    }
}

const CliTypedCase kCliTypedCases[] = {
    {"ZstdByDefault", {}, true},
    {"Lz4", {"--compression", "lz4"}, true},
    {"Uncompressed", {"--compression", "none"}, true},
    {"ZstdLevel19", {"--level", "19"}, true},
    {"TypedOnly", {"--typed", "--compression", "lz4"}, false},
};

// Each case name becomes part of a test name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Compressions, RecordingTyped, testing::ValuesIn(kCliTypedCases),
                         [](const testing::TestParamInfo<CliTypedCase>& info) { return info.param.name; });

// The reader gathers what comes before the first frame at opening, and reads
// the same from a file as from its bytes in memory.
TEST_F(Recording, ReaderHasChannelsAndMetadataAtOpening)
{
    record_three_channels(5);
    std::string error;
    auto from_file = kiv::recording::open_recording(mcap_, error);
    ASSERT_TRUE(from_file) << error;
    EXPECT_EQ(from_file->format(), kiv::recording::Format::kMcap);
    // Asked before the first call of next(), so the list must come from the opening itself and not
    // from frames already read.
    EXPECT_EQ(from_file->channels(), (std::vector<int32_t>{0, 1, 2}));
    // The drop counts are not asked for here: they are written at the end of the recording, after
    // the frames, and opening gathers only what stands before the first one.
    for (const char* name : {"kiv.device", "kiv.settings", "kiv.calibration"})
        EXPECT_EQ(from_file->metadata().count(name), 1u) << name;
    EXPECT_EQ(from_file->metadata().at("kiv.device").at("address").rfind("127.0.0.1:", 0), 0u);

    std::ifstream in(mcap_, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. The string is
    // declared before from_memory and therefore outlives it, so the pointer handed over stays
    // valid for as long as the reader exists.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto from_memory = kiv::recording::open_recording(
        kiv::recording::memory_bytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), mcap_, error);
    ASSERT_TRUE(from_memory) << error;
    kiv::recording::Frame a, b;
    int frames = 0;
    // Both readers advance in step. When the file ends without an error, the one in memory must
    // end at the same frame, after 3 channels times 5 frames, 15.
    while (from_file->next(a, error)) {
        ASSERT_TRUE(from_memory->next(b, error)) << error;
        EXPECT_EQ(a.channel, b.channel);
        EXPECT_EQ(a.epoch_ns, b.epoch_ns);
        EXPECT_EQ(a.payload, b.payload);
        ++frames;
    }
    EXPECT_EQ(error, "");
    EXPECT_FALSE(from_memory->next(b, error));
    EXPECT_EQ(frames, 15);
}

TEST_F(Recording, SummaryAndCsvExport)
{
    record_three_channels(30);
    ProgramRun summary = run_program({KIV_CLI_PATH, "--json", "stream", "--in", mcap_});
    ASSERT_EQ(summary.status, 0) << summary.err;
    const std::vector<json> lines = json_lines(summary.out);
    ASSERT_EQ(lines.size(), 3u);
    // One summary line per channel, each from its own tally of 30 frames.
    for (const json& line : lines) {
        EXPECT_EQ(line["frames"], 30);
        EXPECT_EQ(line["crc_failures"], 0);
        EXPECT_EQ(line["sequence_gaps"], 0);
    }

    const std::string dir = temp_path("csv");
    ProgramRun run = run_program({KIV_CLI_PATH, "export", mcap_, "--csv", dir, "--payloads"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::ifstream csv(dir + "/channel_2.csv");
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "receive_time_ns,sequence,device_time,value0,value1,value2,value3,value4,length,payload");
    int rows = 0;
    while (std::getline(csv, line)) {
        std::vector<std::string> cells;
        std::stringstream split(line);
        // getline drops an empty last cell, so a row without a payload name would yield nine cells
        // and fail the count below.
        for (std::string cell; std::getline(split, cell, ',');) cells.push_back(cell);
        ASSERT_EQ(cells.size(), 10u) << line;
        // The rows start at 0, so this also requires the fresh simulator's counter for channel 2
        // to start at 0 and the export to keep the frames in order.
        EXPECT_EQ(cells[1], std::to_string(rows));
        EXPECT_EQ(cells[3], cells[1]) << "the sequence is value0";
        EXPECT_EQ(cells[4], cells[2]) << "the device time is value1";
        // The payload cell is a path relative to the export directory.
        std::ifstream payload(dir + "/" + cells[9], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(payload)), std::istreambuf_iterator<char>());
        EXPECT_EQ(std::to_string(bytes.size()), cells[8]);
        // Column 7 is value4, where the device puts the CRC-32 of the payload. Computing it from
        // the exported file shows that the bytes survived both recording and export.
        EXPECT_EQ(std::to_string(kiv::cli::payload_crc(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                       static_cast<uint32_t>(bytes.size()))),
                  cells[7]);
        // rmdir removes only empty directories, so the payload files have to go first.
        std::remove((dir + "/" + cells[9]).c_str());
        ++rows;
    }
    EXPECT_EQ(rows, 30);
    for (int channel : {0, 1, 2}) {
        std::remove((dir + "/channel_" + std::to_string(channel) + ".csv").c_str());
        ::rmdir((dir + "/channel_" + std::to_string(channel)).c_str());
    }
    ::rmdir(dir.c_str());
}

// Hostile recordings, built here byte by byte. All numbers little-endian.
std::string le(uint64_t value, int bytes)
{
    std::string out;
    // Lowest byte first: le(1000, 2) gives E8 03. `bytes` may be at most 8, since shifting a
    // 64-bit value by 64 or more is undefined.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

// The strings here and below are built at start-up in the order they are defined, so they must
// stay above kHostile, which is put together from them.
const std::string kMcapMagic("\x89MCAP0\r\n", 8);

std::string mcap_record(uint8_t opcode, const std::string& body)
{
    // One opcode byte and an eight-byte body length precede the body, so a record is 9 bytes
    // longer than its body. The byte offsets in the expected errors count on this.
    return std::string(1, static_cast<char>(opcode)) + le(body.size(), 8) + body;
}

std::string mcap_text(const std::string& text) { return le(text.size(), 4) + text; }

// Its body is 2 + 2 + 18 + 13 + 4 = 39 bytes and the record 48. After the 8-byte magic it ends at
// byte 56, where the next record of these files begins.
const std::string kChannelZero =
    mcap_record(0x04, le(1, 2) + le(0, 2) + mcap_text("/kiv/channel/0") + mcap_text("kiv.frame") + le(0, 4));
const std::string kDataEnd = mcap_record(0x0F, le(0, 4));

// A frame's wire header: magic, value0, value1 (f64), value2 to value4, length.
std::string wire_header(uint32_t length) { return le(0x33CCCC33u, 4) + std::string(24, '\0') + le(length, 4); }

// A message of channel 0 with a frame of `length` payload bytes.
std::string mcap_frame(uint32_t length)
{
    // The body holds 22 bytes of channel id, sequence and two times, then the 32-byte wire header
    // and the payload: mcap_frame(4) is 9 + 22 + 32 + 4 = 67 bytes. Apart from magic and length
    // the header is zero, its CRC field included, and such a frame is still read as a whole one.
    return mcap_record(0x05,
                       le(1, 2) + le(0, 4) + le(1, 8) + le(1, 8) + wire_header(length) + std::string(length, 'p'));
}

// An uncompressed chunk around `records`.
std::string mcap_chunk(const std::string& records)
{
    // The length of `records` is written twice, as the size before and after compression. These
    // fields take 40 bytes, so the content starts 49 bytes into the chunk: a chunk at byte 56 has
    // its first record at 105.
    return mcap_record(
        0x06, le(0, 8) + le(0, 8) + le(records.size(), 8) + le(0, 4) + mcap_text("") + le(records.size(), 8) + records);
}

// `depth` chunks, each the only record of the one around it; built from the
// inside out so that every length is right.
std::string nested_chunks(int depth)
{
    // Size of an empty chunk, 9 bytes of record head and 40 of chunk fields, and so the distance
    // between one level and the next.
    const size_t head = 9 + 40;
    std::string out(head * depth, '\0');
    // Each level holds all the deeper ones. For depth 3, levels 2, 1 and 0 contain 0, 49 and 98
    // bytes of records and have body lengths of 40, 89 and 138. Writing each head into its place
    // in one preallocated string avoids copying the growing file once per level, which matters at
    // a depth of 100000.
    for (int level = depth - 1; level >= 0; --level) {
        const uint64_t records = head * (depth - 1 - level);
        const std::string chunk = mcap_chunk("");
        std::string header = chunk.substr(0, head);
        // Three lengths must agree: the record's body length after the opcode, then the chunk's
        // uncompressed size and the length of its records, at 16 and 32 bytes into the body.
        header.replace(1, 8, le(40 + records, 8));
        header.replace(9 + 16, 8, le(records, 8));
        header.replace(9 + 32, 8, le(records, 8));
        out.replace(head * level, head, header);
    }
    return out;
}

// The file header is 8 + 4 + 4 + 8 + 8 = 32 bytes, so the first frame record starts at byte 32.
std::string kivrec_header() { return "KIVREC01" + le(1, 4) + le(0, 4) + le(1700000000000000000ull, 8) + le(0, 8); }

// A frame record is an eight-byte time, the 32-byte wire header and the payload, 40 bytes more
// than `length`.
std::string kivrec_frame(uint32_t length) { return le(0, 8) + wire_header(length) + std::string(length, 'p'); }

struct HostileRecording {
    const char* name;
    const char* suffix;
    std::string bytes;
    // It is appended directly to the path, hence the leading colon or space in each entry.
    const char* error;  // what follows "FILE"
};

// The smallest length that must be refused. Files using it really carry that many payload bytes,
// so the size limit is what stops them and not the end of the file.
const uint32_t kAboveLargest = NET_KIV_MAX_PAYLOAD + 1;

// Offsets follow from the builders: in .mcap the first record is at 8, and the one after
// kChannelZero at 56. In .kivrec a frame of 4 bytes takes 44, so the next starts at 32 + 44 = 76.
// In ChunkRecordRunsPastItsChunk the 2000 trailing zeros make the file long enough for the claimed
// 1000 bytes, so only a check against the chunk's own end catches it. Changing a builder moves
// these numbers.
const HostileRecording kHostile[] = {
    {"HundredThousandNestedChunks", ".mcap", kMcapMagic + nested_chunks(100000) + kDataEnd,
     ": damaged recording: a chunk inside a chunk at byte 57"},
    {"RecordClaimingFourGiB", ".mcap", kMcapMagic + "\x01" + le(uint64_t(1) << 32, 8) + std::string(35, '\0'),
     ": damaged recording: a record runs past the end of the file at byte 8"},
    {"RecordClaimingSixteenGiB", ".mcap", kMcapMagic + "\x0C" + le(uint64_t(1) << 34, 8) + std::string(35, '\0'),
     ": damaged recording: a record runs past the end of the file at byte 8"},
    {"ChunkRecordRunsPastItsChunk", ".mcap",
     kMcapMagic + kChannelZero + mcap_chunk("\x05" + le(1000, 8) + std::string(10, '\0')) + std::string(2000, '\0') +
         kDataEnd,
     ": damaged recording: a record runs past the end of its chunk at byte 105"},
    {"McapPayloadAboveLargest", ".mcap", kMcapMagic + kChannelZero + mcap_frame(kAboveLargest) + kDataEnd,
     ": damaged recording: a frame payload above 5242880 bytes at byte 56"},
    {"KivrecPayloadAboveLargest", ".kivrec", kivrec_header() + kivrec_frame(kAboveLargest),
     ": damaged recording: a frame payload above 5242880 bytes at byte 32"},
    {"KivrecHeaderOnly", ".kivrec", kivrec_header(), " holds no frame"},
    {"McapWithoutFrames", ".mcap", kMcapMagic + kChannelZero + kDataEnd, " holds no frame"},
    {"KivrecCutInAFrame", ".kivrec", kivrec_header() + kivrec_frame(4) + kivrec_frame(100).substr(0, 60),
     ": damaged recording: a frame record runs past the end of the file at byte 76"},
    {"McapCutInARecord", ".mcap", kMcapMagic + kChannelZero + mcap_frame(100).substr(0, 60),
     " holds no frame (truncated: it ends at byte 116)"},
    // A finished file (it ends with the magic) cut inside: damage, not a cut.
    {"McapFinishedCutInside", ".mcap", kMcapMagic + kChannelZero + mcap_frame(4) + kMcapMagic,
     ": damaged recording: a record runs past the end of the file at byte 123"},
    {"NeitherFormat", ".mcap", "GIF89a" + std::string(40, '\0'), " is not a recording (.mcap or .kivrec)"},
};

// A program run with its memory bounded, so that a reader that allocates what
// a record claims fails loudly instead of zero-filling gigabytes.
ProgramRun run_bounded(const std::vector<std::string>& argv)
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves its shadow memory up front, which an address
    // space limit forbids; its own ceiling on one allocation stands in.
    const char* inherited = std::getenv("ASAN_OPTIONS");
    // The limits come after the inherited options so that they win over them. AddressSanitizer
    // normally exits with 1, the very status of an orderly refusal; abort_on_error makes a crash
    // end in a signal instead, which keeps the two apart.
    std::vector<std::string> wrapped{"/usr/bin/env", std::string("ASAN_OPTIONS=") + (inherited ? inherited : "") +
                                                         ":max_allocation_size_mb=1024:allocator_may_return_null=0"
                                                         ":abort_on_error=1"};
#else
    // ulimit counts in KiB, so this is 1 GiB, well below the 4 and 16 GiB that some records claim.
    // The program path becomes $0 and its arguments $@, and exec replaces the shell, so the status
    // seen is the program's own.
    std::vector<std::string> wrapped{"/bin/sh", "-c", "ulimit -v 1048576 && exec \"$0\" \"$@\""};
#endif
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return run_program(wrapped, 60);
}

// The three programs that read recordings, each given `path`.
struct Reading {
    const char* program;
    std::vector<std::string> argv;
};

std::vector<Reading> readings_of(const std::string& path)
{
    // Port 0 lets the system choose free ports, so the simulator cannot fail on a port in use
    // before it reaches the recording.
    return {{"kiv export", {KIV_CLI_PATH, "export", path, "--csv", temp_path("hostile-csv")}},
            {"kiv stream --in", {KIV_CLI_PATH, "stream", "--in", path}},
            {"kiv-sim --replay",
             {kiv::test::sim_path(), "--quiet", "--bind", "127.0.0.1", "--command-port", "0", "--notification-port",
              "0", "--control-port", "0", "--replay", path}}};
}

// Every program exits 1, by itself, with the same account of the file.
void expect_refused_by_every_reader(const std::string& path, const std::string& error)
{
    // The export directory is the same for each file because temp_path gives the same name
    // throughout a process; the rmdir after the loop relies on that. It has no effect when the
    // export never created the directory.
    for (const Reading& reading : readings_of(path)) {
        SCOPED_TRACE(reading.program);
        const ProgramRun run = run_bounded(reading.argv);
        EXPECT_EQ(run.status, 1) << run.err;
        // Searching for the text rather than comparing everything leaves room for each program's
        // own prefix, such as "kiv: " or "kiv-sim: ".
        EXPECT_NE(run.err.find(error), std::string::npos) << run.err;
    }
    ::rmdir(temp_path("hostile-csv").c_str());
}

void PrintTo(const HostileRecording& recording, std::ostream* out) { *out << recording.name; }

class HostileRecordings : public testing::TestWithParam<HostileRecording> {};

// The table separates two endings. An .mcap without its closing magic counts as truncated, and is
// refused here only because no whole frame precedes the cut; one that ends with the magic is
// damaged. A .kivrec cut inside a frame is reported as damaged even after a whole frame.
TEST_P(HostileRecordings, RefusedAlikeByEveryReader)
{
    const std::string path = temp_path(std::string("hostile-") + GetParam().name + GetParam().suffix);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << GetParam().bytes;
    expect_refused_by_every_reader(path, path + GetParam().error);
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, HostileRecordings, testing::ValuesIn(kHostile),
                         [](const testing::TestParamInfo<HostileRecording>& info) { return info.param.name; });

// A file its writer never finished (no closing magic), cut inside its third
// frame: every program reads the two whole frames, says the file is
// truncated, naming the byte where it ends, and succeeds.
TEST(RecordingFiles, UnfinishedFileIsReadUpToTheCutWithAWarning)
{
    const std::string path = temp_path("unfinished.mcap"), dir = temp_path("unfinished-csv");
    // The whole part is 8 + 48 + 67 + 67 = 190 bytes, the position named in the warning. With 50
    // bytes of the third frame the file ends at byte 240.
    const std::string bytes = kMcapMagic + kChannelZero + mcap_frame(4) + mcap_frame(4) + mcap_frame(100).substr(0, 50);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const std::string warning = "warning: " + path + ": truncated recording: it ends at byte " +
                                std::to_string(bytes.size()) +
                                "; read up to byte 190, the end of its last whole record";

    ProgramRun summary = run_program({KIV_CLI_PATH, "--json", "stream", "--in", path});
    EXPECT_EQ(summary.status, 0) << summary.err;
    EXPECT_NE(summary.err.find("kiv: " + warning), std::string::npos) << summary.err;
    const std::vector<json> lines = json_lines(summary.out);
    ASSERT_EQ(lines.size(), 1u) << summary.out;
    EXPECT_EQ(lines[0]["frames"], 2);

    ProgramRun run = run_program({KIV_CLI_PATH, "export", path, "--csv", dir});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("kiv: " + warning), std::string::npos) << run.err;
    std::ifstream csv(dir + "/channel_0.csv");
    int rows = 0;
    for (std::string line; std::getline(csv, line);) ++rows;
    EXPECT_EQ(rows, 1 + 2) << "the header row and the two whole frames";

    // The simulator serves what it read: it starts, and stops at SIGTERM.
    const std::vector<std::string> sim{
        kiv::test::sim_path(), "--quiet", "--bind",         "127.0.0.1", "--command-port", "0",
        "--notification-port", "0",       "--control-port", "0",         "--replay",       path};
    // SIGTERM is tied to the printed command port, so it arrives once the simulator has got past
    // reading the file and is serving. Status 0 then means that the truncated recording did not
    // count as a failure.
    ProgramRun replay = run_program(sim, 60, {{kiv::test::printed("command_port"), SIGTERM}});
    EXPECT_EQ(replay.status, 0) << replay.err;
    EXPECT_NE(replay.err.find("kiv-sim: " + warning), std::string::npos) << replay.err;

    std::remove((dir + "/channel_0.csv").c_str());
    ::rmdir((dir + "/channel_0").c_str());
    ::rmdir(dir.c_str());
    std::remove(path.c_str());
}

TEST(RecordingFiles, DamageAfterGoodFramesFailsTheWholeReading)
{
    const std::string path = temp_path("damaged-late.kivrec"), dir = temp_path("damaged-late-csv");
    std::string bad_magic = kivrec_frame(2);
    // Byte 8 follows the record's eight-byte time and is the first byte of the frame magic, 0x33.
    // Two good frames of 42 bytes after the 32-byte header put this record at byte 116.
    bad_magic[8] = 0x34;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << kivrec_header() + kivrec_frame(2) + kivrec_frame(2) + bad_magic;
    const std::string error = path + ": damaged recording: a frame record without the frame magic at byte 116";

    ProgramRun summary = run_program({KIV_CLI_PATH, "stream", "--in", path});
    EXPECT_EQ(summary.status, 1);
    EXPECT_NE(summary.err.find(error), std::string::npos) << summary.err;
    // The summary is printed only after the whole file has been read, so damage at the end leaves
    // standard output empty.
    EXPECT_EQ(summary.out, "") << "no summary passes for the whole recording";

    ProgramRun run = run_program({KIV_CLI_PATH, "export", path, "--csv", dir});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(error), std::string::npos) << run.err;
    std::ifstream csv(dir + "/channel_0.csv");
    int lines = 0;
    for (std::string line; std::getline(csv, line);) ++lines;
    // The export writes rows as it reads, so the two good frames are already in the CSV when the
    // damage is found. The exit status, not the presence of the file, tells whether an export is
    // complete.
    EXPECT_EQ(lines, 1 + 2) << "the header row and the frames before the damage";
    std::remove((dir + "/channel_0.csv").c_str());
    ::rmdir(dir.c_str());
    std::remove(path.c_str());
}

// Each of these would trouble a reader that simply opened and read it: /dev/zero never ends, and
// opening a FIFO for reading blocks until a writer appears. The kind of file must therefore be
// settled before any reading.
TEST(RecordingFiles, OnlyRegularFilesAreRead)
{
    const std::string fifo = temp_path("recording-fifo"), dir = temp_path("recording-dir");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    for (const std::string& path : {std::string("/dev/zero"), fifo, dir}) {
        SCOPED_TRACE(path);
        expect_refused_by_every_reader(path, path + " is not a regular file");
    }
    std::remove(fifo.c_str());
    ::rmdir(dir.c_str());
}

TEST(RecordingFormat, KivrecHoldsOneChannel)
{
    // No simulator is started and no port is given: the refusal has to come from the arguments
    // alone, two channels and a .kivrec name, before a device is needed.
    ProgramRun run = run_program({KIV_CLI_PATH, "record", "--channel", "0", "--channel", "1", "--out", "two.kivrec"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("--out names an .mcap file"), std::string::npos) << run.err;
}

}  // namespace
