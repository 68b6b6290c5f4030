// The kiv tool and channel layouts: channels named by the layout in force
// (--layout FILE, KIV_LAYOUT, the documented device's), faulty layout files
// as usage errors, frames that do not fit their layout counted, recordings
// that keep their layout, and export's decoded pose and IMU columns checked
// against the payload bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include <kiv/layout_file.hpp>

#include "recording/reader.h"
#include "recording/writer.h"
#include "json_lines.h"
#include "run_program.h"
#include "sim_process.h"

using kiv::test::json_lines;
using kiv::test::ProgramRun;
using kiv::test::run_program;
using nlohmann::json;

namespace {

// The process id keeps test programs running at the same time apart. Within one process the same
// name gives the same path, so files that exist together need different names. Only the string is
// made: creating and removing the file is left to the code that uses it.
std::string temp_path(const std::string& name) { return testing::TempDir() + std::to_string(::getpid()) + "-" + name; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Channel 0 renamed, channel 1 renamed, channel 2 (the simulator's grey
// image) declared a pose, which none of its frames fits.
const char* const kOtherLayout = R"({"channels": [
    {"number": 0, "name": "position", "kind": "pose"},
    {"number": 1, "name": "accel", "kind": "imu"},
    {"number": 2, "name": "camera", "kind": "pose"}]})";

// Owns a layout file on disk for as long as the object lives, so it must outlive each run that is
// given path(). Copying is deleted because the first copy destroyed would remove the file under
// the other.
class LayoutFile {
public:
    LayoutFile(const std::string& name, const std::string& text) : path_(temp_path(name))
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file. A named one would still be open, perhaps with unwritten text, when a child
        // program reads the file.
        std::ofstream(path_) << text;
    }
    ~LayoutFile() { std::remove(path_.c_str()); }
    LayoutFile(const LayoutFile&) = delete;
    LayoutFile& operator=(const LayoutFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Each test gets a simulator and a layout file of its own, as googletest builds a new fixture per
// test. The constructor cannot stop a test, so tests check sim_.ok() first, before relying on its
// port.
class KivLayouts : public testing::Test {
protected:
    kiv::test::SimProcess sim_{{"--quiet"}};
    LayoutFile other_{"other-layout.json", kOtherLayout};

    // `environment`: KIV_LAYOUT's value, empty for none.
    ProgramRun kiv(std::vector<std::string> args, const std::string& environment = "")
    {
        // env drops a KIV_LAYOUT inherited from the shell that started the tests, which would
        // otherwise decide the channel names. Its -u option has to precede the assignment, and the
        // assignment the program: env -u KIV_LAYOUT KIV_LAYOUT=FILE kiv --port N and then `args`.
        std::vector<std::string> argv{"/usr/bin/env", "-u", "KIV_LAYOUT"};
        if (!environment.empty()) argv.push_back("KIV_LAYOUT=" + environment);
        argv.insert(argv.end(), {KIV_CLI_PATH, "--port", std::to_string(sim_.command_port())});
        // `args` follows the global --port, so it may begin with further global options such as
        // --layout or --json before the subcommand.
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, 60);
    }
};

TEST_F(KivLayouts, LayoutFileDecidesTheNamesAndTheDecoding)
{
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    // Both ways of giving the layout must pass the same checks.
    for (const bool from_environment : {false, true}) {
        SCOPED_TRACE(from_environment ? "KIV_LAYOUT" : "--layout");
        auto with_layout = [&](std::vector<std::string> args) {
            if (from_environment) return kiv(args, other_.path());
            // The option goes in front because it is global and has to stand before the
            // subcommand. `args` is a copy, so the caller's list is unchanged.
            args.insert(args.begin(), {"--layout", other_.path()});
            return kiv(args);
        };
        ProgramRun camera = with_layout({"--json", "stream", "--channel", "camera", "--frames", "4"});
        ASSERT_EQ(camera.status, 0) << camera.err;
        const json summary = json::parse(camera.out, nullptr, false);
        EXPECT_EQ(summary["channel"], 2);
        EXPECT_EQ(summary["name"], "camera");
        // Frames that do not fit are still received and counted: the run reaches its 4 frames and
        // ends with status 0, and all 4 count as undecodable.
        EXPECT_EQ(summary["undecodable"], 4) << "an image never fits a pose";
        // The channel is declared a pose, but with no frame decoded there is no last position to
        // report.
        EXPECT_FALSE(summary.contains("position"));

        ProgramRun position = with_layout({"stream", "--channel", "position", "--frames", "3"});
        ASSERT_EQ(position.status, 0) << position.err;
        EXPECT_TRUE(contains(position.out, "channel 0 (position): 3 frames")) << position.out;
        EXPECT_TRUE(contains(position.out, "undecodable 0")) << position.out;
        EXPECT_TRUE(contains(position.out, ", last position ")) << position.out;

        // "grey" is a name of the documented layout. A layout that is given replaces that one
        // instead of adding to it, so the name is unknown here although the simulator still sends
        // the channel.
        ProgramRun grey = with_layout({"stream", "--channel", "grey"});
        EXPECT_EQ(grey.status, 2);
        EXPECT_TRUE(contains(grey.err,
                             "unknown channel 'grey': give a channel number or a name of the layout: "
                             "position (0), accel (1), camera (2)"))
            << grey.err;
    }
    // Without a layout, the documented one: the grey image decodes.
    ProgramRun grey = kiv({"--json", "stream", "--channel", "grey", "--frames", "2"});
    ASSERT_EQ(grey.status, 0) << grey.err;
    EXPECT_EQ(json::parse(grey.out, nullptr, false)["undecodable"], 0);
}

// One faulty layout. `name` becomes part of both the file name and the test name, so it must be
// unique and hold only letters, digits and underscores.
struct BadLayout {
    const char* name;
    std::string text;
    const char* field;  // what the message names besides the file
};

// googletest finds this overload by the argument's type and prints the case's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const BadLayout& c, std::ostream* out) { *out << c.name; }

class KivBadLayouts : public testing::TestWithParam<BadLayout> {};

// Except for the two texts without a channel list, each case has a single channel with one fault,
// so the field in the message can only come from that fault.
const BadLayout kBadLayouts[] = {
    {"NotJson", "{\"channels\": [", "the text is not JSON"},
    {"NoChannels", "{}", "channels: expected an array"},
    {"UnknownKind", R"({"channels": [{"number": 0, "name": "pose", "kind": "gps"}]})", "channels[0].kind"},
    {"UnknownField", R"({"channels": [{"number": 0, "name": "pose", "kind": "pose", "rate": 5}]})",
     "channels[0].rate: unknown field"},
    {"ImageWithoutFormat", R"({"channels": [{"number": 2, "name": "grey", "kind": "image"}]})",
     "channels[0].pixel_format"},
};

// Read before any subcommand runs: the device (a port nothing listens on)
// is never asked.
TEST_P(KivBadLayouts, AreUsageErrorsNamingTheFileAndTheField)
{
    const BadLayout& c = GetParam();
    LayoutFile file(std::string("bad-layout-") + c.name + ".json", c.text);
    const std::vector<std::string> command{KIV_CLI_PATH, "--port", "1", "get", "smart"};
    std::vector<std::string> by_option = command;
    // Position 0 is the program's path, so the option lands right behind it: kiv --layout FILE
    // --port 1 get smart.
    by_option.insert(by_option.begin() + 1, {"--layout", file.path()});
    std::vector<std::string> by_environment{"/usr/bin/env", "KIV_LAYOUT=" + file.path()};
    by_environment.insert(by_environment.end(), command.begin(), command.end());
    // The type of the list's elements is deduced from the first pair, which is why that one is
    // spelled out and the second can be plain braces. The first member is also the prefix the
    // message must carry: it names the way the layout was given, then the file.
    for (const auto& [option, argv] : {std::make_pair("--layout", by_option), {"KIV_LAYOUT", by_environment}}) {
        ProgramRun run = run_program(argv, 60);
        EXPECT_EQ(run.status, 2) << option << ": " << run.err;
        EXPECT_TRUE(contains(run.err, std::string(option) + ": " + file.path() + ": ")) << run.err;
        EXPECT_TRUE(contains(run.err, c.field)) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, KivBadLayouts, testing::ValuesIn(kBadLayouts),
                         [](const testing::TestParamInfo<BadLayout>& info) { return info.param.name; });

// A file that cannot be opened is reported like one with faulty content: status 2, with the option
// and the path in front. Status 2 also shows that the layout is read before the device is asked
// for its info.
TEST(KivBadLayoutPath, MissingFileIsAUsageErrorNamingIt)
{
    ProgramRun run = run_program({KIV_CLI_PATH, "--layout", "/nonexistent/layout.json", "--port", "1", "info"}, 60);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, "--layout: /nonexistent/layout.json: cannot be read")) << run.err;
}

// The cells of a CSV file, header row first. Quotes have no meaning here, so a cell that held a
// comma would be split. A file that cannot be opened gives no rows, which the callers' checks on
// the row count catch.
std::vector<std::vector<std::string>> csv_rows(const std::string& path)
{
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::stringstream split(line);
        for (std::string cell; std::getline(split, cell, ',');) cells.push_back(cell);
        // getline reports no cell after a final comma: "a,b," yields only a and b. The empty cell
        // added here makes it three, without which a row ending in empty pose cells would come out
        // one short.
        if (!line.empty() && line.back() == ',') cells.emplace_back();
        rows.push_back(cells);
    }
    return rows;
}

// Records under one layout and reads under others. An .mcap file carries its layout in its
// metadata and decides names and decoding itself; a .kivrec file takes both from the run that
// reads it.
TEST_F(KivLayouts, RecordingKeepsItsLayoutForLaterReading)
{
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    const std::string mcap = temp_path("layout.mcap"), kivrec = temp_path("layout.kivrec");
    ProgramRun record = kiv({"--layout", other_.path(), "record", "--channel", "position", "--channel", "camera",
                             "--frames", "5", "--out", mcap});
    ASSERT_EQ(record.status, 0) << record.err;

    std::string error;
    auto reader = kiv::recording::open_recording(mcap, error);
    ASSERT_TRUE(reader) << error;
    const auto stored = reader->metadata().find("kiv.layout");
    ASSERT_NE(stored, reader->metadata().end());
    // The stored text goes through the library's own parser, so this checks that it is a valid
    // layout. Finding "camera" but not "grey" then shows that it is the one recorded with.
    kiv::Result<kiv::Layout> layout = kiv::read_layout(stored->second.at("json"));
    ASSERT_TRUE(layout) << layout.error().message();
    EXPECT_EQ(layout->channel_number("camera"), 2);
    EXPECT_EQ(layout->find("grey"), nullptr);

    // The recording's layout, whatever layout the reading runs with.
    const LayoutFile documented_file("documented-layout.json", kiv::write_layout(kiv::Layout::documented()));
    // First with no layout option, then with the documented layout given outright: neither may
    // override the stored one.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"--layout", documented_file.path()}}) {
        args.insert(args.end(), {"--json", "stream", "--in", mcap});
        ProgramRun summary = kiv(args);
        ASSERT_EQ(summary.status, 0) << summary.err;
        std::map<int, json> by_channel;
        for (const json& line : json_lines(summary.out)) by_channel[line["channel"].get<int>()] = line;
        // Checked before the lookups below, since operator[] on the map would silently add an
        // empty entry for a missing channel.
        ASSERT_EQ(by_channel.size(), 2u) << summary.out;
        EXPECT_EQ(by_channel[0]["name"], "position");
        EXPECT_EQ(by_channel[0]["undecodable"], 0);
        EXPECT_EQ(by_channel[0]["position"].size(), 3u);
        EXPECT_EQ(by_channel[2]["name"], "camera");
        EXPECT_EQ(by_channel[2]["undecodable"], 5);
    }
    // Export decodes with it too: the images declared poses leave the pose cells empty.
    const std::string dir = temp_path("layout-csv");
    // "camera" is a name only the recording knows, as this run is given no layout.
    ProgramRun exported = kiv({"export", mcap, "--csv", dir, "--channel", "camera"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_TRUE(contains(exported.out, "channel 2 (camera): 5 frames")) << exported.out;
    const auto camera = csv_rows(dir + "/channel_2.csv");
    ASSERT_EQ(camera.size(), 6u);
    EXPECT_EQ(camera[0].back(), "qz");
    // Without --payloads there is no payload column, so cells 0 to 8 describe the frame and the
    // seven pose cells x to qz start at 9.
    for (size_t r = 1; r < camera.size(); ++r)
        EXPECT_EQ(std::vector<std::string>(camera[r].begin() + 9, camera[r].end()), std::vector<std::string>(7))
            << "row " << r;
    // rmdir removes only an empty folder, so the file goes first.
    std::remove((dir + "/channel_2.csv").c_str());
    ::rmdir(dir.c_str());
    std::remove(mcap.c_str());

    // A .kivrec recording keeps no layout: the reading's own applies.
    ASSERT_EQ(kiv({"stream", "--channel", "2", "--frames", "3", "--out", kivrec}).status, 0);
    ProgramRun documented = kiv({"stream", "--in", kivrec});
    ASSERT_EQ(documented.status, 0) << documented.err;
    EXPECT_TRUE(contains(documented.out, "channel 2 (grey): 3 frames")) << documented.out;
    EXPECT_TRUE(contains(documented.out, "undecodable 0")) << documented.out;
    // The same file again: its 3 frames are now called camera and none decodes, since decoding
    // happens on reading.
    ProgramRun other = kiv({"--layout", other_.path(), "stream", "--in", kivrec});
    ASSERT_EQ(other.status, 0) << other.err;
    EXPECT_TRUE(contains(other.out, "channel 2 (camera): 3 frames")) << other.out;
    EXPECT_TRUE(contains(other.out, "undecodable 3")) << other.out;
    std::remove(kivrec.c_str());
}

// A stored layout that does not read is damage, not a reason to guess.
TEST(KivRecordedLayout, UnreadableLayoutFailsTheReadingNamingIt)
{
    const std::string mcap = temp_path("bad-layout.mcap");
    // The file is built with the writer itself, which stores the metadata text as given; the tool
    // would refuse this layout before recording.
    auto writer = kiv::recording::make_writer(kiv::recording::Format::kMcap);
    kiv::recording::Description description;
    description.channels = {0};
    description.metadata["kiv.layout"]["json"] = R"({"channels": [{"number": 0, "name": "pose", "kind": "gps"}]})";
    description.library = "kiv 0.0.0";
    ASSERT_TRUE(writer->open(mcap, description));
    net_kiv_frame_info info{};
    // 28 bytes are the seven floats of a pose, so the frame fits its channel and only the stored
    // layout is at fault.
    info.length = 28;
    const unsigned char payload[28] = {};
    ASSERT_TRUE(writer->write(0, 1, 1, info, payload));
    ASSERT_TRUE(writer->close());

    const std::vector<std::vector<std::string>> readings{{KIV_CLI_PATH, "stream", "--in", mcap},
                                                         {KIV_CLI_PATH, "export", mcap, "--csv", temp_path("no-csv")}};
    for (const std::vector<std::string>& argv : readings) {
        ProgramRun run = run_program(argv, 60);
        // Status 1, not the 2 of a usage error: the command line is right, the recording is not.
        EXPECT_EQ(run.status, 1) << argv[1];
        EXPECT_TRUE(contains(run.err, mcap + ": the layout in its metadata (kiv.layout) cannot be read: "
                                             "channels[0].kind: expected pose, imu, image or raw"))
            << run.err;
    }
    std::remove(mcap.c_str());
}

std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A little-endian float32 of the payload, read here without the library's decoder.
float float_at(const std::string& bytes, size_t offset)
{
    // Built from the last byte down, each step moving the earlier ones up by 8 bits: 00 00 80 3F
    // becomes 0x3F800000, which is 1.0. The cast keeps bytes above 0x7F from being sign-extended,
    // and at() throws if the payload is too short.
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(bytes.at(offset + i));
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Each decoded cell against the float at its place in the payload file.
void expect_cells_are_payload_floats(const std::vector<std::string>& row, size_t first_cell, const std::string& payload,
                                     size_t offset, size_t count)
{
    // Exact equality is meant: the export has to print enough digits for the same float to be read
    // back. An empty cell makes stof throw, so a frame left undecoded fails too.
    for (size_t k = 0; k < count; ++k)
        EXPECT_EQ(std::stof(row.at(first_cell + k)), float_at(payload, offset + 4 * k)) << "cell " << first_cell + k;
}

TEST_F(KivLayouts, ExportDecodesPoseAndImuAsThePayloadsSay)
{
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    const std::string mcap = temp_path("decoded.mcap"), dir = temp_path("decoded-csv");
    ASSERT_EQ(
        kiv({"record", "--channel", "pose", "--channel", "imu", "--channel", "grey", "--frames", "6", "--out", mcap})
            .status,
        0);
    // One channel is chosen by name and one by number; --payloads adds the column that names each
    // frame's payload file.
    ProgramRun run = kiv({"export", mcap, "--csv", dir, "--payloads", "--channel", "pose", "--channel", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "channel 0 (pose): 6 frames")) << run.out;
    EXPECT_TRUE(contains(run.out, "channel 1 (imu): 6 frames")) << run.out;
    struct stat unused {};
    EXPECT_NE(::stat((dir + "/channel_2.csv").c_str(), &unused), 0) << "--channel leaves the grey image out";

    const auto pose = csv_rows(dir + "/channel_0.csv");
    ASSERT_EQ(pose.size(), 7u);
    EXPECT_EQ(pose[0], (std::vector<std::string>{"receive_time_ns", "sequence", "device_time", "value0", "value1",
                                                 "value2", "value3", "value4", "length", "payload", "x", "y", "z", "qw",
                                                 "qx", "qy", "qz"}));
    for (size_t r = 1; r < pose.size(); ++r) {
        SCOPED_TRACE("pose row " + std::to_string(r));
        ASSERT_EQ(pose[r].size(), 17u);
        // The payload cell holds a path relative to the export folder.
        const std::string payload = file_bytes(dir + "/" + pose[r][9]);
        ASSERT_EQ(payload.size(), 28u);
        expect_cells_are_payload_floats(pose[r], 10, payload, 0, 7);
    }

    // One row a sample: value2 samples of value3 bytes in each frame.
    const auto imu = csv_rows(dir + "/channel_1.csv");
    ASSERT_GE(imu.size(), 2u);
    EXPECT_EQ(imu[0].back(), "gz");
    ASSERT_EQ(imu[0].size(), 17u);
    // Keyed by the sequence cell. A new frame starts at 0, so the count before each increment is
    // the index its next sample must have, and afterwards it is the frame's number of rows.
    std::map<std::string, size_t> rows_of_frame;
    for (size_t r = 1; r < imu.size(); ++r) {
        SCOPED_TRACE("imu row " + std::to_string(r));
        const auto& row = imu[r];
        ASSERT_EQ(row.size(), 17u);
        const size_t sample = std::stoul(row[10]);
        EXPECT_EQ(sample, rows_of_frame[row[1]]++) << "samples in order";
        const std::string payload = file_bytes(dir + "/" + row[9]);
        // Cell 6 is value3, the size of a sample: with 32 bytes, sample 2 would start at byte 64.
        // Its first six floats are cells 11 to 16.
        expect_cells_are_payload_floats(row, 11, payload, sample * std::stoul(row[6]), 6);
    }
    ASSERT_EQ(rows_of_frame.size(), 6u);
    // Only now are the counts complete: each must equal value2, cell 5, so a frame whose last
    // samples were dropped is noticed.
    for (size_t r = 1; r < imu.size(); ++r) EXPECT_EQ(rows_of_frame[imu[r][1]], std::stoul(imu[r][5]));

    // The summary's last position is the last pose row's.
    ProgramRun summary = kiv({"--json", "stream", "--in", mcap});
    ASSERT_EQ(summary.status, 0) << summary.err;
    for (const json& line : json_lines(summary.out)) {
        if (line["channel"] != 0) continue;
        // The JSON number is narrowed to float to match what stof gives; cells 10 to 12 are x, y
        // and z.
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(line["position"][k].get<float>(), std::stof(pose.back()[10 + k])) << "axis " << k;
    }

    // Samples of one frame share a payload, so a file may already be gone when its next row comes;
    // the result of remove is ignored.
    for (const auto& table : {pose, imu})
        for (size_t r = 1; r < table.size(); ++r) std::remove((dir + "/" + table[r][9]).c_str());
    for (int channel : {0, 1}) {
        std::remove((dir + "/channel_" + std::to_string(channel) + ".csv").c_str());
        ::rmdir((dir + "/channel_" + std::to_string(channel)).c_str());
    }
    ::rmdir(dir.c_str());
    std::remove(mcap.c_str());
}

// The recording calls channel 0 "position", so the documented name "pose" must be refused, and
// before the export creates its folder.
TEST_F(KivLayouts, ExportOfAnUnknownChannelNameIsAUsageError)
{
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    const std::string mcap = temp_path("named.mcap");
    ASSERT_EQ(kiv({"--layout", other_.path(), "record", "--channel", "0", "--frames", "2", "--out", mcap}).status, 0);
    // The recording's names count, not the documented device's.
    ProgramRun run = kiv({"export", mcap, "--csv", temp_path("never-made"), "--channel", "pose"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, "unknown channel 'pose'")) << run.err;
    EXPECT_TRUE(contains(run.err, "position (0), accel (1), camera (2)")) << run.err;
    struct stat unused {};
    EXPECT_NE(::stat(temp_path("never-made").c_str(), &unused), 0);
    std::remove(mcap.c_str());
}

}  // namespace
