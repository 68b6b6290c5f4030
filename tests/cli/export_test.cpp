// kiv export --decoded and --summary: a five-channel recording of kiv-sim
// decoded into a TUM trajectory, an IMU CSV, PGM and PNG images and the
// calibration, each checked against the frames as the recording reader gives
// them (PNG files read back by an outside decoder, python3-png); summaries
// against what was recorded and against a recording built here with known
// breaks and misfits; damaged recordings end with the reader's one error line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include <kiv/layout_file.hpp>

#include "recording/reader.h"
#include "recording/writer.h"
#include "run_program.h"
#include "sim_process.h"
#include "streaming/stream_stats.h"

using kiv::test::ProgramRun;
using kiv::test::run_program;
using nlohmann::json;

namespace {

// The process id keeps test programs running at the same time out of each other's files. Within
// one process the same name gives the same path, which callers such as mcap_path() and dir_ rely
// on.
std::string temp_path(const std::string& name) { return testing::TempDir() + std::to_string(::getpid()) + "-" + name; }

std::string file_bytes(const std::string& path)
{
    // A file that cannot be opened gives an empty string, not an exception, so a missing export
    // shows up as a failed comparison.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> file_lines(const std::string& path)
{
    // getline drops the newline and adds no empty line after the last one, so a header and 8 rows
    // give 9 lines. A missing file gives none.
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> split(const std::string& line, char separator)
{
    // Empty cells in the middle are kept, but a separator at the end adds no cell: "a,,b" gives
    // three cells and "a,b," gives two.
    std::vector<std::string> cells;
    std::stringstream in(line);
    for (std::string cell; std::getline(in, cell, separator);) cells.push_back(cell);
    return cells;
}

std::vector<json> json_lines(const std::string& text)
{
    // With exceptions off, a line that does not parse becomes a discarded value. It still counts
    // in size(), so stray output breaks the callers' count checks.
    std::vector<json> lines;
    for (const std::string& line : split(text, '\n'))
        if (!line.empty()) lines.push_back(json::parse(line, nullptr, false));
    return lines;
}

// A little-endian float32 of a payload, read without the library's decoder.
float float_at(const std::vector<unsigned char>& bytes, size_t offset)
{
    uint32_t bits = 0;
    // Goes from the highest byte down, so the result does not depend on the host's byte order: 00
    // 00 80 3f builds 0x3f800000, which is 1.0. at() throws when the payload is too short.
    for (int i = 3; i >= 0; --i) bits = bits << 8 | bytes.at(offset + i);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The frames of a recording by channel, as the recording reader gives them.
std::map<int32_t, std::vector<kiv::recording::Frame>> recorded_frames(const std::string& path)
{
    // ASSERT macros need a function returning void, so this one uses EXPECT and guards the loop
    // against a null source. The error is checked after the loop because next() ends it both at
    // the end of the file and on a failure.
    std::map<int32_t, std::vector<kiv::recording::Frame>> frames;
    std::string error;
    auto source = kiv::recording::open_recording(path, error);
    EXPECT_TRUE(source) << error;
    kiv::recording::Frame frame;
    while (source && source->next(frame, error)) frames[frame.channel].push_back(frame);
    EXPECT_EQ(error, "");
    return frames;
}

// The error a reading of the whole file ends with.
std::string reading_error(const std::string& path)
{
    // A failed opening and a failed read both leave their text here. It stays empty when the file
    // reads through to its end.
    std::string error;
    auto source = kiv::recording::open_recording(path, error);
    kiv::recording::Frame frame;
    while (source && source->next(frame, error)) {}
    return error;
}

// The device time column: nine decimals of value1.
void expect_device_time(const std::string& cell, double device_time)
{
    // The size check counts the point and what follows it: "10.100000000" has 12 characters with
    // the point at index 2, which gives 10, so nine decimals.
    EXPECT_NEAR(std::stod(cell), device_time, 1e-9) << cell;
    EXPECT_EQ(cell.size() - cell.find('.'), 10u) << cell;
}

// One recording of every documented channel, made once for the suite.
class DecodedExport : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The simulator object lives for this function alone. The tests work on the finished file
        // and need no running device.
        kiv::test::SimProcess sim({"--quiet"});
        ASSERT_TRUE(sim.ok()) << sim.error();
        // --frames counts per channel here: the summary test expects 5 * kFrames frames in all and
        // kFrames for each channel.
        ProgramRun run = run_program({KIV_CLI_PATH, "--port", std::to_string(sim.command_port()), "record", "--channel",
                                      "0", "--channel", "1", "--channel", "2", "--channel", "3", "--channel", "4",
                                      "--frames", std::to_string(kFrames), "--out", mcap_path()},
                                     60);
        ASSERT_EQ(run.status, 0) << run.err;
    }
    static void TearDownTestSuite() { std::remove(mcap_path().c_str()); }
    // Every test uses the same dir_ path, so it must be gone before the next one starts.
    // remove_all also takes a plain file, which one test puts there, and accepts a path that does
    // not exist.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static std::string mcap_path() { return temp_path("decoded-all.mcap"); }
    // The "8 frames" and "8 poses" in the expected output below are written out, so they must
    // change along with this. It must stay above 1, as the summary test divides by the time
    // between the first and last frame.
    static constexpr int kFrames = 8;

    // The options go after the fixed arguments, so a test passes just what differs, such as the
    // channels or the clock.
    ProgramRun export_decoded(std::vector<std::string> options)
    {
        std::vector<std::string> argv{KIV_CLI_PATH, "export", mcap_path(), "--decoded", dir_};
        argv.insert(argv.end(), options.begin(), options.end());
        return run_program(argv, 120);
    }

    const std::string dir_ = temp_path("decoded-dir");
};

TEST_F(DecodedExport, TumLinesArePosePayloadsWithTheQuaternionReordered)
{
    const auto frames = recorded_frames(mcap_path());
    // The second round exports into the folder the first one filled. The line count below would
    // fail if the export appended to pose.tum instead of replacing it.
    for (const char* clock : {"device", "receive"}) {
        SCOPED_TRACE(clock);
        ProgramRun run = export_decoded({"--time", clock, "--channel", "pose"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("channel 0 (pose): 8 frames, 8 poses -> " + dir_ + "/pose.tum"), std::string::npos)
            << run.out;
        const std::vector<std::string> lines = file_lines(dir_ + "/pose.tum");
        ASSERT_EQ(lines.size(), 1u + kFrames);
        EXPECT_EQ(lines[0], "# timestamp tx ty tz qx qy qz qw");
        for (size_t i = 0; i < kFrames; ++i) {
            SCOPED_TRACE("pose " + std::to_string(i));
            const kiv::recording::Frame& frame = frames.at(0).at(i);
            const std::vector<std::string> cells = split(lines[1 + i], ' ');
            ASSERT_EQ(cells.size(), 8u) << lines[1 + i];
            if (std::string(clock) == "device") {
                expect_device_time(cells[0], frame.info.value1);
            } else {
                // Exactly the receive time's nanoseconds, as seconds.
                std::string digits = cells[0];
                // Compared as text because a double cannot hold the 19 digits of such a time:
                // "1700000000.123456789" without its point must equal the integer
                // 1700000000123456789. The decimals are checked first, so that erase() finds a
                // point to remove.
                ASSERT_EQ(digits.size() - digits.find('.'), 10u) << digits;
                digits.erase(digits.find('.'), 1);
                EXPECT_EQ(digits, std::to_string(frame.epoch_ns));
            }
            // Payload: x y z qw qx qy qz; the line: tx ty tz qx qy qz qw.
            for (size_t k = 0; k < 7; ++k) {
                // k counts the cells after the time. 0 to 2 are the position and stay; 3, 4 and 5
                // (qx qy qz) read floats 4, 5 and 6; 6 (qw) reads float 3. The comparison is
                // exact, so the text must carry enough digits to give back the same float.
                const size_t float_index = k < 3 ? k : (k == 6 ? 3 : k + 1);
                EXPECT_EQ(std::stof(cells[1 + k]), float_at(frame.payload, 4 * float_index)) << "cell " << 1 + k;
            }
        }
    }
}

TEST_F(DecodedExport, ImuRowsAreTheSamplesInOrder)
{
    ProgramRun run = export_decoded({"--channel", "imu"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto frames = recorded_frames(mcap_path());
    const std::vector<std::string> lines = file_lines(dir_ + "/imu.csv");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "time,ax,ay,az,gx,gy,gz");
    // Runs on across all frames, starting after the header, so the rows must follow the order of
    // the frames and of the samples within each.
    size_t line = 1;
    for (const kiv::recording::Frame& frame : frames.at(1)) {
        // value2 samples of value3 bytes, each starting with 6 float32.
        for (uint32_t sample = 0; sample < frame.info.value2; ++sample, ++line) {
            SCOPED_TRACE("sample " + std::to_string(sample) + " of frame " + std::to_string(frame.info.value0));
            // Fatal, because the next statement indexes lines with it: a file with too few rows
            // must stop the test here.
            ASSERT_LT(line, lines.size());
            const std::vector<std::string> cells = split(lines[line], ',');
            ASSERT_EQ(cells.size(), 7u) << lines[line];
            // All samples of a frame are expected to carry that frame's device time; nothing is
            // interpolated between them.
            expect_device_time(cells[0], frame.info.value1);
            // value3 is the step from one sample to the next and may exceed the 24 bytes read
            // here. With a step of 32, ay of sample 2 lies at 2 * 32 + 4 = 68.
            for (size_t k = 0; k < 6; ++k)
                EXPECT_EQ(std::stof(cells[1 + k]), float_at(frame.payload, sample * frame.info.value3 + 4 * k));
        }
    }
    // The loop leaves line at one plus the number of samples, which is the size of a file with a
    // header and nothing extra.
    EXPECT_EQ(line, lines.size()) << "no row beyond the samples";
    EXPECT_NE(run.out.find("channel 1 (imu): 8 frames, " + std::to_string(lines.size() - 1) + " samples"),
              std::string::npos)
        << run.out;
}

// The pixels of a binary PGM as the device sends them; empty when it is not one.
struct Pgm {
    // The zeros are what read_pgm() returns for a file it cannot parse, so the size checks of the
    // caller then fail.
    uint32_t width = 0, height = 0, max = 0;
    std::string pixels;
};

Pgm read_pgm(const std::string& path)
{
    const std::string bytes = file_bytes(path);
    Pgm pgm;
    int header = 0;
    // %n stores the number of characters read so far and is not counted in the result, so 3 means
    // that all three numbers were found.
    if (std::sscanf(bytes.c_str(), "P5\n%u %u\n%u\n%n", &pgm.width, &pgm.height, &pgm.max, &header) != 3) return {};
    pgm.pixels = bytes.substr(static_cast<size_t>(header));
    // PGM stores samples above 255 with the high byte first, while the payload has the low byte
    // first. Swapping each pair turns 12 34 into 34 12, and the pixels can then be compared with
    // the payload byte for byte.
    if (pgm.max > 255)
        for (size_t i = 0; i + 1 < pgm.pixels.size(); i += 2) std::swap(pgm.pixels[i], pgm.pixels[i + 1]);
    return pgm;
}

struct ImageChannel {
    int32_t channel;
    const char* name;
    // Sets the expected PGM maximum (255 for 8 bits, otherwise 65535) and the bit depth expected
    // in the PNG.
    uint32_t bit_depth;
};

// The names are those of the index files and image folders. The test selects amplitude by its
// number, 4, and still expects files under its name.
const ImageChannel kImageChannels[] = {{2, "grey", 8}, {3, "depth", 16}, {4, "amplitude", 16}};

// The index lists every frame with its time and sequence; each file holds
// exactly the frame's pixels, at the channel's bit depth.
TEST_F(DecodedExport, ImageFilesDecodeBackToTheFramesBytes)
{
    const auto frames = recorded_frames(mcap_path());
    for (const char* format : {"pgm", "png"}) {
        SCOPED_TRACE(format);
        // TearDown runs after both formats, so the folder is cleared here. Otherwise the indexes
        // left by the PGM round could pass for those of the PNG round.
        std::filesystem::remove_all(dir_);
        ProgramRun run =
            export_decoded({"--images", format, "--channel", "grey", "--channel", "depth", "--channel", "4"});
        ASSERT_EQ(run.status, 0) << run.err;
        // Collects a pair of arguments per image, the file to read and the raw file to write, so
        // that one run of the reader covers all 24 images.
        std::vector<std::string> png_reader{KIV_PYTHON, KIV_PNG_READER};
        // The pointers lead into kImageChannels and frames. Both outlive this map, and frames is
        // const, so its vectors cannot move their elements.
        std::map<std::string, std::pair<const ImageChannel*, const kiv::recording::Frame*>> files;
        for (const ImageChannel& channel : kImageChannels) {
            SCOPED_TRACE(channel.name);
            const std::vector<std::string> index = file_lines(dir_ + "/" + channel.name + ".csv");
            ASSERT_EQ(index.size(), 1u + kFrames);
            EXPECT_EQ(index[0], "time,sequence,file");
            for (size_t i = 0; i < kFrames; ++i) {
                const kiv::recording::Frame& frame = frames.at(channel.channel).at(i);
                const std::vector<std::string> cells = split(index[1 + i], ',');
                ASSERT_EQ(cells.size(), 3u) << index[1 + i];
                expect_device_time(cells[0], frame.info.value1);
                EXPECT_EQ(cells[1], std::to_string(frame.info.value0));
                char expected[64];
                // The file number is the frame's position in its channel, from 0, and not its
                // sequence number: the third grey frame is grey/000002.png whatever its sequence.
                std::snprintf(expected, sizeof expected, "%s/%06zu.%s", channel.name, i, format);
                EXPECT_EQ(cells[2], expected);
                const std::string path = dir_ + "/" + cells[2];
                files[path] = {&channel, &frame};
                png_reader.insert(png_reader.end(), {path, path + ".raw"});
            }
        }
        if (std::string(format) == "pgm") {
            for (const auto& [path, of] : files) {
                SCOPED_TRACE(path);
                const Pgm pgm = read_pgm(path);
                EXPECT_EQ(pgm.width, of.second->info.value2);
                EXPECT_EQ(pgm.height, of.second->info.value3);
                EXPECT_EQ(pgm.max, of.first->bit_depth == 8 ? 255u : 65535u);
                // EXPECT_TRUE keeps a mismatch short in the log, where EXPECT_EQ would print the
                // bytes of both images.
                EXPECT_TRUE(pgm.pixels == std::string(of.second->payload.begin(), of.second->payload.end()));
            }
            continue;
        }
        ProgramRun reading = run_program(png_reader, 120);
        ASSERT_EQ(reading.status, 0) << reading.err;
        const std::vector<json> images = json_lines(reading.out);
        // The paths in the reader's output are looked up with files.at(), which throws for a file
        // that was not asked for.
        ASSERT_EQ(images.size(), files.size()) << reading.out;
        for (const json& image : images) {
            const std::string path = image["file"];
            SCOPED_TRACE(path);
            const auto& [channel, frame] = files.at(path);
            EXPECT_EQ(image["width"], frame->info.value2);
            EXPECT_EQ(image["height"], frame->info.value3);
            EXPECT_EQ(image["bitdepth"], channel->bit_depth);
            EXPECT_EQ(image["greyscale"], true);
            EXPECT_EQ(image["alpha"], false);
            // The raw file is compared with the payload directly, so the reader has to give 16-bit
            // samples low byte first, although PNG stores them high byte first. The file lies in
            // dir_ and goes away with it.
            EXPECT_TRUE(file_bytes(path + ".raw") == std::string(frame->payload.begin(), frame->payload.end()));
        }
    }
}

TEST_F(DecodedExport, CalibrationIsTheOneTheRecordingKeeps)
{
    // Selecting one channel does not drop the calibration, which belongs to the recording as a
    // whole.
    ProgramRun run = export_decoded({"--channel", "pose"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("calibration -> " + dir_ + "/calibration.json"), std::string::npos) << run.out;
    std::string error;
    auto source = kiv::recording::open_recording(mcap_path(), error);
    ASSERT_TRUE(source) << error;
    const auto& stored = source->metadata().at("kiv.calibration");
    const json calibration = json::parse(file_bytes(dir_ + "/calibration.json"), nullptr, false);
    ASSERT_TRUE(calibration.is_object()) << file_bytes(dir_ + "/calibration.json");
    ASSERT_EQ(calibration.size(), 7u);
    // The metadata keeps each entry as JSON text under its name, while the exported file holds the
    // entries as nested values. Both are compared parsed, so spacing and key order do not matter.
    for (const auto& [name, text] : stored) EXPECT_EQ(calibration[name], json::parse(text)) << name;
}

// A .kivrec recording keeps no calibration: the export says so and writes none.
TEST(DecodedExportKivrec, WritesNoCalibrationAndSaysSo)
{
    kiv::test::SimProcess sim({"--quiet"});
    ASSERT_TRUE(sim.ok()) << sim.error();
    // This test has no fixture, so it removes both paths itself at the end.
    const std::string kivrec = temp_path("decoded.kivrec"), dir = temp_path("decoded-kivrec");
    ASSERT_EQ(run_program({KIV_CLI_PATH, "--port", std::to_string(sim.command_port()), "stream", "--channel", "0",
                           "--frames", "3", "--out", kivrec},
                          60)
                  .status,
              0);
    ProgramRun run = run_program({KIV_CLI_PATH, "--json", "export", kivrec, "--decoded", dir}, 60);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<json> lines = json_lines(run.out);
    // One line for the single channel and one for the calibration, in that order.
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0]["poses"], 3);
    EXPECT_EQ(lines[1], json::parse(R"({"calibration": null})"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/calibration.json"));
    // The header and the three poses.
    EXPECT_EQ(file_lines(dir + "/pose.tum").size(), 4u);
    std::filesystem::remove_all(dir);
    std::remove(kivrec.c_str());
}

TEST_F(DecodedExport, SummaryCountsWhatWasRecorded)
{
    ProgramRun run = run_program({KIV_CLI_PATH, "--json", "export", mcap_path(), "--summary"}, 60);
    ASSERT_EQ(run.status, 0) << run.err;
    const json summary = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(summary.is_object()) << run.out;
    EXPECT_EQ(summary["format"], "mcap");
    EXPECT_EQ(summary["frames"], 5 * kFrames);
    EXPECT_EQ(summary["calibration"], true);
    const auto frames = recorded_frames(mcap_path());
    // Start at the opposite extremes, so that the first channel replaces both. The totals checked
    // after the loop are the earliest and latest times over all channels, whichever channel they
    // come from.
    uint64_t first = UINT64_MAX, last = 0;
    ASSERT_EQ(summary["channels"].size(), 5u);
    const char* const names[] = {"pose", "imu", "grey", "depth", "amplitude"};
    for (const json& channel : summary["channels"]) {
        // Expected values are looked up by the number the summary gives, so the order of the
        // channels is free. frames.at() throws for a number that was not recorded, before names is
        // indexed with it.
        const int32_t number = channel["channel"];
        SCOPED_TRACE(number);
        const auto& recorded = frames.at(number);
        uint64_t bytes = 0;
        for (const auto& frame : recorded) bytes += frame.payload.size();
        EXPECT_EQ(channel["name"], names[number]);
        EXPECT_EQ(channel["frames"], kFrames);
        EXPECT_EQ(channel["bytes"], bytes);
        EXPECT_EQ(channel["first_receive_ns"], recorded.front().epoch_ns);
        EXPECT_EQ(channel["last_receive_ns"], recorded.back().epoch_ns);
        EXPECT_EQ(channel["first_device_time"], recorded.front().info.value1);
        EXPECT_EQ(channel["last_device_time"], recorded.back().info.value1);
        const double seconds = static_cast<double>(recorded.back().epoch_ns - recorded.front().epoch_ns) / 1e9;
        EXPECT_NEAR(channel["seconds"].get<double>(), seconds, 1e-9);
        // The rate counts the intervals between frames: 8 frames span 7 of them.
        EXPECT_NEAR(channel["frames_per_second"].get<double>(), (kFrames - 1) / seconds, 1e-6);
        EXPECT_EQ(channel["sequence_gaps"], 0);
        EXPECT_EQ(channel["missing_frames"], 0);
        EXPECT_EQ(channel["crc_failures"], 0);
        EXPECT_EQ(channel["undecodable"], 0);
        first = std::min(first, recorded.front().epoch_ns);
        last = std::max(last, recorded.back().epoch_ns);
    }
    EXPECT_EQ(summary["first_receive_ns"], first);
    EXPECT_EQ(summary["last_receive_ns"], last);
}

// Frames of a recording built here: channel, sequence, device time, receive
// time and payload length (a pose fits in 28 bytes only).
struct BuiltFrame {
    int32_t channel;
    // Also fills the payload, so frames with different sequences differ in content.
    uint32_t sequence;
    double device_time;
    uint64_t epoch_ns;
    uint32_t length;
};

void write_recording(const std::string& path, const std::vector<int32_t>& channels,
                     const kiv::recording::Metadata& metadata, const std::vector<BuiltFrame>& frames)
{
    // The writer is opened with the full channel list, then written to, then closed, and each
    // result is checked. A failed ASSERT leaves this function alone; the calling test goes on.
    auto writer = kiv::recording::make_writer(kiv::recording::Format::kMcap);
    kiv::recording::Description description;
    description.channels = channels;
    description.metadata = metadata;
    description.library = "kiv 0.0.0";
    ASSERT_TRUE(writer->open(path, description));
    for (const BuiltFrame& f : frames) {
        // Each byte is the low byte of the sequence. The content does not matter to the tests,
        // which look at lengths, counts and times.
        const std::vector<unsigned char> payload(f.length, static_cast<unsigned char>(f.sequence));
        net_kiv_frame_info info{};
        info.value0 = f.sequence;
        info.value1 = f.device_time;
        // Computed over the very bytes written, so the 20-byte frame is a misfit by its length but
        // not a CRC failure.
        info.value4 = kiv::cli::payload_crc(payload.data(), f.length);
        info.length = f.length;
        // The third argument is the time since the first frame: 0 for the first, 100000000 ns for
        // the one received 0.1 s later.
        ASSERT_TRUE(writer->write(f.channel, f.epoch_ns, f.epoch_ns - frames.front().epoch_ns, info, payload.data()));
    }
    ASSERT_TRUE(writer->close());
}

TEST(ExportSummary, CountsBreaksMissingFramesAndMisfitsByTheRecordedLayout)
{
    kiv::Layout layout;
    kiv::ChannelLayout position;
    position.number = 0;
    // Differs from "pose", the name channel 0 has in the simulator's recording, so finding
    // "position" in the output shows that the recorded layout was used.
    position.name = "position";
    position.kind = kiv::ChannelKind::Pose;
    ASSERT_TRUE(layout.add(position));
    // 1700000000 s after the epoch is 2023-11-14T22:13:20Z, the time expected in the summaries
    // below.
    const uint64_t t0 = 1700000000000000000ull;
    // Sequence 0 1 2 5 6 9: two breaks, four frames missing; the 20-byte
    // payload does not fit a pose. Channel 7 is declared and stays silent.
    const std::vector<BuiltFrame> frames{
        {0, 0, 10.0, t0, 28},
        {0, 1, 10.1, t0 + 100000000, 28},
        {0, 2, 10.2, t0 + 200000000, 20},
        {0, 5, 10.5, t0 + 500000000, 28},
        {0, 6, 10.6, t0 + 600000000, 28},
        {0, 9, 10.9, t0 + 900000000, 28},
    };
    const std::string mcap = temp_path("summary-built.mcap");
    kiv::recording::Metadata metadata;
    metadata["kiv.layout"]["json"] = kiv::write_layout(layout);
    // Channel 7 is listed here but absent from the layout, so it is expected with its number as
    // its name and raw as its kind.
    write_recording(mcap, {0, 7}, metadata, frames);

    ProgramRun run = run_program({KIV_CLI_PATH, "--json", "export", mcap, "--summary"}, 60);
    ASSERT_EQ(run.status, 0) << run.err;
    const json summary = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(summary.is_object()) << run.out;
    EXPECT_EQ(summary["frames"], 6);
    // An exact comparison works here: 900000000 ns divided by 1e9 rounds to the same double as the
    // literal 0.9.
    EXPECT_EQ(summary["seconds"], 0.9);
    EXPECT_EQ(summary["first_receive"], "2023-11-14T22:13:20.000000000Z");
    EXPECT_EQ(summary["calibration"], false);
    ASSERT_EQ(summary["channels"].size(), 2u);
    const json& pose = summary["channels"][0];
    EXPECT_EQ(pose["name"], "position");
    EXPECT_EQ(pose["kind"], "pose");
    EXPECT_EQ(pose["frames"], 6);
    // The misfit counts towards frames and bytes, here 160, and towards the rate below. It is set
    // apart by undecodable alone.
    EXPECT_EQ(pose["bytes"], 5 * 28 + 20);
    EXPECT_EQ(pose["first_sequence"], 0);
    EXPECT_EQ(pose["last_sequence"], 9);
    EXPECT_EQ(pose["first_device_time"], 10.0);
    EXPECT_EQ(pose["last_device_time"], 10.9);
    EXPECT_NEAR(pose["frames_per_second"].get<double>(), 5 / 0.9, 1e-9);
    // A gap is one jump in the sequence, however long: 2 to 5 skips 3 and 4, and 6 to 9 skips 7
    // and 8. That makes two gaps and four missing frames.
    EXPECT_EQ(pose["sequence_gaps"], 2);
    EXPECT_EQ(pose["missing_frames"], 4);
    EXPECT_EQ(pose["crc_failures"], 0);
    EXPECT_EQ(pose["undecodable"], 1);
    // A channel without frames has no first or last values and no rate, and the exact comparison
    // requires those keys to be left out, not set to null or zero.
    EXPECT_EQ(summary["channels"][1], json::parse(R"({"channel": 7, "name": "7", "kind": "raw", "frames": 0,
                                                     "bytes": 0})"));

    // The channel is selected by its name in the recorded layout. The head line then counts the
    // selected channels, 1 and not 2.
    ProgramRun text = run_program({KIV_CLI_PATH, "export", mcap, "--summary", "--channel", "position"}, 60);
    ASSERT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> lines = split(text.out, '\n');
    ASSERT_EQ(lines.size(), 2u) << text.out;
    EXPECT_EQ(lines[0], mcap +
                            ": MCAP, 1 channels, 6 frames over 0.900 s, received 2023-11-14T22:13:20.000000000Z "
                            "to 2023-11-14T22:13:20.900000000Z; calibration not kept");
    EXPECT_EQ(lines[1],
              "channel 0 (position), pose: 6 frames, 160 bytes, 5.6 frames/s over 0.900 s; device time "
              "10.000000 to 10.900000 s; sequence 0 to 9, gaps 2 (4 frames missing), crc failures 0, "
              "undecodable 1");

    // The decoded export leaves the misfit out, and says so.
    const std::string dir = temp_path("summary-built-decoded");
    // No channel is selected, so the silent channel 7 is part of the export too and must not make
    // it fail.
    ProgramRun decoded = run_program({KIV_CLI_PATH, "export", mcap, "--decoded", dir}, 60);
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_NE(decoded.out.find("channel 0 (position): 6 frames, 5 poses (1 undecodable frames left out) -> " + dir +
                               "/position.tum"),
              std::string::npos)
        << decoded.out;
    EXPECT_EQ(file_lines(dir + "/position.tum").size(), 1u + 5);
    std::filesystem::remove_all(dir);
    std::remove(mcap.c_str());
}

// A calibration record that is not JSON is damage, not something to skip.
TEST(ExportCalibration, UnreadableRecordFailsTheDecodedExportNamingIt)
{
    const std::string mcap = temp_path("bad-calibration.mcap"), dir = temp_path("bad-calibration-dir");
    kiv::recording::Metadata metadata;
    // This entry is valid, so the error has to name lens0, the one that is cut off.
    metadata["kiv.calibration"]["imu"] = R"({"acc_n": 0})";
    metadata["kiv.calibration"]["lens0"] = R"({"fx": )";
    // The single frame is a fitting pose, which leaves the calibration as the sole reason to fail.
    write_recording(mcap, {0}, metadata, {{0, 0, 1.0, 1700000000000000000ull, 28}});
    ProgramRun run = run_program({KIV_CLI_PATH, "export", mcap, "--decoded", dir}, 60);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kiv: export: " + mcap +
                           ": the calibration in its metadata (kiv.calibration) cannot be read: "
                           "lens0 is not JSON\n");
    // The calibration has to be checked before anything is written, so a failure leaves no folder
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir));
    std::remove(mcap.c_str());
}

// A recording damaged halfway (a cut short one is read up to its cut, with a
// warning): the summary prints nothing, the decoded export keeps what came
// before the damage; both end with the reader's account of it, the only line
// on stderr.
TEST_F(DecodedExport, DamagedRecordingEndsWithTheReadersOneErrorLine)
{
    std::string damaged = file_bytes(mcap_path());
    // Inverting the bits is certain to change every one of the 64 bytes, where a fixed value might
    // match what is already there. The file keeps its length, so it is damaged and not cut short.
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i) damaged[i] = static_cast<char>(~damaged[i]);
    const std::string cut = temp_path("decoded-damaged.mcap");
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read.
    std::ofstream(cut, std::ios::binary | std::ios::trunc) << damaged;
    // The expected text comes from the reader itself, so the checks hold wherever the damage is
    // noticed. The ASSERT below makes sure that there is an error and that it is the one for
    // damage.
    const std::string error = reading_error(cut);
    ASSERT_NE(error.find(cut + ": damaged recording: "), std::string::npos) << error;

    ProgramRun summary = run_program({KIV_CLI_PATH, "export", cut, "--summary"}, 60);
    EXPECT_EQ(summary.status, 1);
    EXPECT_EQ(summary.err, "kiv: export: " + error + "\n");
    EXPECT_EQ(summary.out, "");

    ProgramRun decoded = run_program({KIV_CLI_PATH, "export", cut, "--decoded", dir_, "--images", "pgm"}, 60);
    EXPECT_EQ(decoded.status, 1);
    EXPECT_EQ(decoded.err, "kiv: export: " + error + "\n");
    // Two lines are the header and at least one pose. How many poses come before the damage is
    // left open.
    EXPECT_GE(file_lines(dir_ + "/pose.tum").size(), 2u) << "the poses before the damage";
    std::remove(cut.c_str());
}

// What cannot be written ends the export with a line naming the file and why.
TEST_F(DecodedExport, UnwritableFilesFailNamingThem)
{
    // A file where the folder should be.
    std::ofstream(dir_) << "not a folder";
    ProgramRun onto_file = export_decoded({"--channel", "pose"});
    EXPECT_EQ(onto_file.status, 1);
    EXPECT_EQ(onto_file.err, "kiv: export: cannot make " + dir_ + "\n");
    // The plain file has to go, or the second export would fail on the folder again and never
    // reach the image.
    std::filesystem::remove(dir_);

    // A grey PGM (256 000 bytes) above the file size limit of 100 KiB; the
    // limit is in blocks of 512 bytes.
    ProgramRun too_large = run_program({"/bin/sh", "-c", "ulimit -f 200 && exec \"$0\" \"$@\"", KIV_CLI_PATH, "export",
                                        mcap_path(), "--decoded", dir_, "--images", "pgm", "--channel", "grey"},
                                       60);
    EXPECT_EQ(too_large.status, 1);
    EXPECT_EQ(too_large.err, "kiv: export: cannot write " + dir_ + "/grey/000000.pgm: File too large\n");
}

struct Usage {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    std::vector<std::string> options;
    // Looked for anywhere in stderr, so the text around it may change.
    const char* says;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Usage.
// Without it, a parameter would be printed as raw bytes.
void PrintTo(const Usage& usage, std::ostream* out) { *out << usage.name; }

class ExportUsage : public testing::TestWithParam<Usage> {};

// The "d" in these options is a relative path, which the test checks for in the working directory.
const Usage kUsages[] = {
    {"NothingToDo", {}, "--csv, --decoded or --summary is required"},
    {"SummaryWithFiles", {"--summary", "--decoded", "d"}, "--decoded excludes --summary"},
    {"UnknownImageFormat", {"--decoded", "d", "--images", "jpeg"}, "expected png or pgm, got 'jpeg'"},
    {"UnknownClock", {"--decoded", "d", "--time", "host"}, "expected device or receive, got 'host'"},
    {"ImagesWithoutDecoded", {"--csv", "d", "--images", "pgm"}, "--images requires --decoded"},
};

// Refused before the recording is opened: it need not exist.
TEST_P(ExportUsage, IsAUsageError)
{
    std::vector<std::string> argv{KIV_CLI_PATH, "export", temp_path("never-read.mcap")};
    argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
    ProgramRun run = run_program(argv, 60);
    // Status 2 stands for a wrong command line, while the exports above that fail during their
    // work end with 1.
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(GetParam().says), std::string::npos) << run.err;
    // A refused command must not have made its output folder. This needs a working directory that
    // has no "d" to begin with.
    EXPECT_FALSE(std::filesystem::exists("d"));
}

INSTANTIATE_TEST_SUITE_P(Options, ExportUsage, testing::ValuesIn(kUsages),
                         [](const testing::TestParamInfo<Usage>& info) { return info.param.name; });

}  // namespace
