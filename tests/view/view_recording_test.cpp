// Recording from kiv view's page and playing a recording back, through the
// HTTP endpoints, against kiv view on the simulated device: what the
// recording's state refuses, the download (an attachment, streamed whole,
// read back by the project's reader with the chosen channels' frames only),
// and a playback's seek, which shows the file's frame at that time.
#include <gtest/gtest.h>

#include <httplib.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "recording/byte_source.h"
#include "recording/reader.h"
#include "recording/writer.h"
#include "sim_process.h"
#include "view_process.h"

using nlohmann::json;

namespace {

// Polls until `test` holds, up to `ms`.
bool eventually(const std::function<bool()>& test, int ms = 15000)
{
    // The deadline is on the steady clock, so a change of the system time neither cuts the wait
    // short nor stretches it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!test()) {
        // The deadline is looked at only after a failed try, so `test` runs at least once, even
        // with `ms` 0. A call that blocks inside `test` is not interrupted and can carry the wait
        // past `ms`.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The file's bytes, unchanged by any newline conversion. A file that cannot be opened gives an
// empty string and no error, so the caller's comparison has to catch it.
std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every frame of a recording in memory, read whole by the project's reader;
// a failure to read fails the test.
std::vector<kiv::recording::Frame> read_all(const std::string& bytes, kiv::recording::Metadata* metadata = nullptr)
{
    std::string error;
    auto reader = kiv::recording::open_recording(
        kiv::recording::memory_bytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), "download",
        error);
    // Not an ASSERT, which needs a function returning void; the check of `reader` below keeps a
    // failed open from being dereferenced.
    EXPECT_TRUE(reader) << error;
    std::vector<kiv::recording::Frame> frames;
    if (!reader) return frames;
    kiv::recording::Frame frame;
    while (reader->next(frame, error)) frames.push_back(frame);
    // next() ends the loop both at the end of the file and on a failure; only an empty `error`
    // tells that the end was reached.
    EXPECT_EQ(error, "");
    EXPECT_EQ(reader->truncation(), "");
    if (metadata) *metadata = reader->metadata();
    return frames;
}

// A folder of the test's own, removed at the end.
class Folder {
public:
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kiv-view-test-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable buffer. When it fails, `path_`
        // stays empty, which the fixture's SetUp checks and the destructor takes as nothing to
        // remove.
        if (::mkdtemp(&pattern[0])) path_ = pattern;
    }
    ~Folder()
    {
        // The error_code overload reports a failed removal here instead of throwing out of a
        // destructor.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class Client {
public:
    explicit Client(int port) : client_("127.0.0.1", port) { client_.set_read_timeout(15, 0); }

    // Parses the reply after checking its status. No reply at all gives a null value; a body that
    // is not JSON gives a discarded value, because parse is called with exceptions off. Both
    // failures are non-fatal, so the caller goes on.
    json get(const std::string& path, int status = 200)
    {
        auto res = client_.Get(path.c_str());
        EXPECT_TRUE(res) << path;
        if (!res) return nullptr;
        EXPECT_EQ(res->status, status) << path << " " << res->body;
        return json::parse(res->body, nullptr, false);
    }
    json post(const std::string& path, const json& body, int status = 200, const httplib::Headers& headers = {})
    {
        auto res = client_.Post(path.c_str(), headers, body.dump(), "application/json");
        EXPECT_TRUE(res) << path;
        if (!res) return nullptr;
        EXPECT_EQ(res->status, status) << path << " " << body.dump() << " -> " << res->body;
        return json::parse(res->body, nullptr, false);
    }
    // The reply as it came, with its headers and binary body; neither the connection nor the
    // status is checked here.
    httplib::Result raw_get(const std::string& path) { return client_.Get(path.c_str()); }

private:
    httplib::Client client_;
};

// Each test gets its own simulated device, empty recording folder and `kiv view` process, so names
// and files of one test cannot be seen by another.
class RecordingFromThePage : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test's body, so the tests can use
        // `client_` without checking it.
        ASSERT_TRUE(sim_.ok()) << sim_.error();
        ASSERT_FALSE(folder_.path().empty());
        view_ = std::make_unique<kiv::test::ViewProcess>(sim_.command_port(),
                                                         std::vector<std::string>{"--record-dir", folder_.path()});
        ASSERT_TRUE(view_->ok()) << view_->first_line();
        client_ = std::make_unique<Client>(view_->port());
    }

    // Starts a recording of `channels` and waits until it holds `frames`.
    json record(const json& request, uint64_t frames)
    {
        const json started = client_->post("/api/recording/start", request);
        EXPECT_EQ(started.value("active", false), true) << started.dump();
        json status;
        // `status` is captured by reference: the last poll's answer is what the failure message
        // prints and what the caller gets, also after a timeout. Its frame count is the total over
        // the channels, so 80 frames of channels 0 and 2 may be split unevenly.
        EXPECT_TRUE(eventually([&] {
            status = client_->get("/api/recording");
            return status.value("frames", uint64_t(0)) >= frames;
        })) << status.dump();
        return status;
    }

    // Records, stops, and downloads the file: its bytes and the status.
    std::string record_and_download(const json& request, uint64_t frames, json& finished)
    {
        const std::string name = record(request, frames)["name"];
        const json stopped = client_->post("/api/recording/stop", json::object());
        EXPECT_EQ(stopped["active"], false);
        // The newest finished recording is the last of the list; the name check below confirms
        // that it is the one just stopped.
        finished = stopped["finished"].back();
        EXPECT_EQ(finished["name"], name);
        auto res = client_->raw_get(finished["download"].get<std::string>());
        EXPECT_TRUE(res);
        if (!res) return {};
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=\"" + name + "\"");
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
        // A missing header reads as an empty string, so this also fails when the reply gives no
        // length.
        EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));
        EXPECT_EQ(res->body, file_bytes(folder_.path() + "/" + name)) << "the download is the server's file";
        return res->body;
    }

    // Members are destroyed in reverse order: the client, then `kiv view`, then the folder it
    // writes to, then the device it reads from. Moving `view_` above the others would take the
    // folder and the device away from a running process.
    kiv::test::SimProcess sim_{{"--quiet"}};
    Folder folder_;
    std::unique_ptr<kiv::test::ViewProcess> view_;
    std::unique_ptr<Client> client_;
};

// One refused request: `body` is the JSON text sent, and `says` is a part of the error text
// expected back.
struct BadStart {
    // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const char* body;
    const char* says;
};

// Found by googletest when it prints the parameter; without it the struct would be shown as raw
// bytes, here mostly pointer values.
void PrintTo(const BadStart& c, std::ostream* out) { *out << c.name; }

class BadStarts : public RecordingFromThePage, public testing::WithParamInterface<BadStart> {};

TEST_P(BadStarts, AreRefusedAndRecordNothing)
{
    const json answer = client_->post("/api/recording/start", json::parse(GetParam().body), 400);
    EXPECT_NE(answer.value("error", "").find(GetParam().says), std::string::npos) << answer.dump();
    EXPECT_EQ(client_->get("/api/recording")["active"], false);
    // A refused start must leave no file behind, not even an empty one.
    EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
}

// The bodies are valid JSON that fails on its content: the text "0" is refused although the number
// 0 is a channel that other tests record.
INSTANTIATE_TEST_SUITE_P(
    Requests, BadStarts,
    testing::Values(BadStart{"a_channel_not_viewed", R"({"channels": [9]})", "channel 9 is not one of the viewed"},
                    BadStart{"a_channel_by_text", R"({"channels": ["0"]})", "is not one of the viewed"},
                    BadStart{"no_channel", R"({"channels": []})", "one or more channel"},
                    BadStart{"no_channels_field", R"({})", "one or more channel"},
                    BadStart{"not_an_object", R"([0])", "expected {"},
                    BadStart{"unknown_messages", R"({"channels": [0], "messages": "all"})", "raw, typed or both"},
                    BadStart{"unknown_compression", R"({"channels": [0], "compression": "gzip"})",
                             "none, zstd or lz4"}),
    [](const testing::TestParamInfo<BadStart>& info) { return std::string(info.param.name); });

TEST_F(RecordingFromThePage, RefusesWhatTheRecordingsStateDoesNotAllow)
{
    EXPECT_EQ(client_->post("/api/recording/stop", json::object(), 409)["error"], "no recording is running");
    // A find() result of 0 means that the error text begins with these words.
    EXPECT_EQ(client_->get("/api/recording/download/kiv-view-20270101-000000.mcap", 404)
                  .value("error", "")
                  .find("no finished recording"),
              0u);

    // nlohmann turns the inner braces into an array because their first element is not a string:
    // the request is {"channels": [0]}. Waiting for one frame makes sure that the recording is
    // running for the refusals below.
    const std::string name = record({{"channels", {0}}}, 1)["name"];
    EXPECT_NE(client_->post("/api/recording/start", {{"channels", {1}}}, 409)["error"].get<std::string>().find(name),
              std::string::npos)
        << "the second start names the running recording";
    // The running recording's name is known to the server, so the answer is 409 and not the 404 of
    // an unknown name.
    EXPECT_NE(client_->get("/api/recording/download/" + name, 409)["error"].get<std::string>().find("stop it first"),
              std::string::npos);

    EXPECT_EQ(client_->post("/api/recording/stop", json::object())["finished"][0]["name"], name);
    EXPECT_EQ(client_->post("/api/recording/stop", json::object(), 409)["error"], "no recording is running");
    // After a stop another recording may start, under a name of its own.
    const std::string second = record({{"channels", {1}}}, 1)["name"];
    EXPECT_NE(second, name);
    client_->post("/api/recording/stop", json::object());
}

TEST_F(RecordingFromThePage, DownloadsNameOnlyWhatTheServerRecorded)
{
    // A file the server did not make, beside its recordings and outside them.
    std::ofstream(folder_.path() + "/planted.mcap") << "not a recording";
    // The first name is a file that does exist in the recording folder, so its 404 shows that
    // lying there is not enough. The others try a parent folder, an absolute path with encoded
    // slashes, and a hidden name.
    for (const std::string name :
         {"planted.mcap", "..%2F..%2Fetc%2Fpasswd", "../planted.mcap", ".planted.mcap", "%2Ftmp%2Fplanted.mcap"})
        EXPECT_EQ(client_->raw_get("/api/recording/download/" + name)->status, 404) << name;
}

TEST_F(RecordingFromThePage, ADownloadIsReadWholeAndHoldsTheChosenChannelsOnly)
{
    // Uncompressed grey images make a file of many download pieces.
    json finished;
    const std::string bytes =
        record_and_download({{"channels", {0, 2}}, {"compression", "none"}, {"messages", "raw"}}, 80, finished);
    // 16 * 64 * 1024 is 1,048,576 bytes, so the file must be larger than 1 MiB.
    EXPECT_GT(bytes.size(), 16u * 64 * 1024);
    kiv::recording::Metadata metadata;
    const std::vector<kiv::recording::Frame> frames = read_all(bytes, &metadata);
    // What `kiv record` keeps about the device, too.
    EXPECT_EQ(metadata["kiv.device"]["address"], "127.0.0.1:" + std::to_string(sim_.command_port()));
    EXPECT_FALSE(metadata["kiv.layout"]["json"].empty());
    EXPECT_FALSE(metadata["kiv.settings"].empty());
    std::map<int32_t, size_t> per_channel;
    for (const kiv::recording::Frame& frame : frames) ++per_channel[frame.channel];
    // Checked before the lookups below, since operator[] adds a missing channel with a count of 0:
    // a file with channel 0 alone has size 1 here, but would have 2 after per_channel[2].
    EXPECT_EQ(per_channel.size(), 2u);
    EXPECT_GT(per_channel[0], 0u);
    EXPECT_GT(per_channel[2], 0u);
    EXPECT_EQ(frames.size(), finished["frames"].get<size_t>()) << "every frame the status counted is in the file";
}

TEST_F(RecordingFromThePage, TypedTopicsWithZstdStillHoldTheRawFramesOfTheChannels)
{
    json finished;
    // Only the channels are named, so the server's defaults decide the messages and the
    // compression.
    const std::string bytes = record_and_download({{"channels", {1}}}, 20, finished);
    const std::vector<kiv::recording::Frame> frames = read_all(bytes);
    ASSERT_FALSE(frames.empty());
    for (const kiv::recording::Frame& frame : frames) EXPECT_EQ(frame.channel, 1);
}

TEST_F(RecordingFromThePage, ARecordingKeepsTheStreamsOpenWithNoPageWatching)
{
    // No event feed is open: only the recording wants the frames.
    const json status = record({{"channels", {0}}}, 50);
    EXPECT_GE(status["frames"].get<uint64_t>(), 50u);
    EXPECT_GT(status["bytes"].get<uint64_t>(), 0u);
    // The dropped frames are counted per channel, under the channel number as text.
    EXPECT_EQ(status["dropped"]["0"], 0);
    client_->post("/api/recording/stop", json::object());
}

TEST_F(RecordingFromThePage, AStartFromAnotherSiteIsRefused)
{
    // Only the Origin header sets this request apart from the starts that the other tests make
    // with success.
    client_->post("/api/recording/start", {{"channels", {0}}}, 403, {{"Origin", "http://elsewhere.example"}});
    EXPECT_EQ(client_->get("/api/recording")["active"], false);
}

TEST_F(RecordingFromThePage, ARecordingRunningAtTheEndIsFinishedNotLost)
{
    record({{"channels", {0}}}, 10);
    // stop() returns once the process has ended, so the folder is listed in its final state.
    // Status 0 also rules out the -1 of a process that had to be killed.
    EXPECT_EQ(view_->stop(), 0);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
        files.push_back(entry.path().filename().string());
    ASSERT_EQ(files.size(), 1u) << "one recording, no temporary file left";
    // read_all also fails the test on a read error or a truncated file, so this checks that the
    // recording was closed properly as well as that it holds frames.
    EXPECT_FALSE(read_all(file_bytes(folder_.path() + "/" + files[0])).empty());
}

// kiv view FILE on a recording made from the page.
class PlaybackOfARecording : public RecordingFromThePage {
protected:
    // Records through the live viewer first, then starts a second `kiv view` on the finished file.
    // `frames_`, read from the downloaded bytes by the project's reader, is the reference that the
    // playback is compared with.
    void SetUp() override
    {
        RecordingFromThePage::SetUp();
        json finished;
        bytes_ = record_and_download({{"channels", {0, 2}}}, 60, finished);
        frames_ = read_all(bytes_);
        ASSERT_FALSE(frames_.empty());
        file_ = folder_.path() + "/" + finished["name"].get<std::string>();
        player_ = std::make_unique<kiv::test::ViewProcess>(sim_.command_port(), std::vector<std::string>{file_});
        ASSERT_TRUE(player_->ok()) << player_->first_line();
        playback_ = std::make_unique<Client>(player_->port());
    }

    // The last frame at or before `time` (of `channel`, or of any when -1).
    const kiv::recording::Frame& frame_at(uint64_t time, int32_t channel = -1) const
    {
        // The scan keeps the last match in file order. With frames at 10 (channel 0), 20 (channel
        // 2) and 30 (channel 0), time 25 gives the frame at 20, and with channel 0 the one at 10.
        // When nothing matches, the result is the first frame, whatever its channel.
        const kiv::recording::Frame* found = &frames_.front();
        for (const kiv::recording::Frame& frame : frames_)
            if (frame.receive_ns <= time && (channel < 0 || frame.channel == channel)) found = &frame;
        return *found;
    }

    std::string bytes_, file_;
    std::vector<kiv::recording::Frame> frames_;
    std::unique_ptr<kiv::test::ViewProcess> player_;
    std::unique_ptr<Client> playback_;
};

TEST_F(PlaybackOfARecording, ASeekShowsTheFilesFrameAtThatTime)
{
    EXPECT_EQ(playback_->get("/api/mode")["mode"], "playback");
    const json opened = playback_->get("/api/playback");
    EXPECT_EQ(opened["frames"], frames_.size());
    EXPECT_EQ(opened["duration_ns"], frames_.back().receive_ns);
    EXPECT_EQ(opened["playing"], false);

    std::vector<uint64_t> greys;
    for (const kiv::recording::Frame& frame : frames_)
        if (frame.channel == 2) greys.push_back(frame.receive_ns);
    // Three frames are enough to make the two seek targets differ: indexes 3 * 2 / 3 = 2 and 3 / 3
    // = 1. The 1000 ns added to each put the time just after a frame, so the seek has to find the
    // one before it and not an exact match.
    ASSERT_GE(greys.size(), 3u);
    // Forward, then back: a seek back reads from the start again.
    for (const uint64_t time : {greys[greys.size() * 2 / 3] + 1000, greys[greys.size() / 3] + 1000}) {
        const json asked = playback_->post("/api/playback/seek", {{"time_ns", time}});
        json status;
        const kiv::recording::Frame& expected = frame_at(time);
        ASSERT_TRUE(eventually([&] {
            status = playback_->get("/api/playback");
            // The type is tested before the member is read, so a status without a frame counts as
            // not ready yet.
            return status["seeking"] == false && status["frame"].is_object() &&
                   status["frame"]["time_ns"] == expected.receive_ns;
        })) << status.dump();
        // The position is the time asked for, not the time of the frame shown, which is usually a
        // little earlier.
        EXPECT_EQ(status["position_ns"], time);
        // The reply was taken before the seek ended (an older revision, which
        // the page then drops for the result) or after it (the result itself).
        if (asked["seeking"] == true) {
            EXPECT_GT(status.value("revision", 0), asked.value("revision", 0))
                << "the seek's result is newer than its reply, so a page keeps it";
        } else {
            EXPECT_EQ(status.value("revision", 0), asked.value("revision", 0));
        }
        EXPECT_EQ(status["frame"]["channel"], expected.channel);
        EXPECT_EQ(status["frame"]["sequence"], expected.info.value0);

        // The frame shown may belong to channel 0, while the image of channel 2 stays at that
        // channel's own last frame, so it is looked up separately.
        const kiv::recording::Frame& grey = frame_at(time, 2);
        auto image = playback_->raw_get("/api/image/2");
        ASSERT_TRUE(image);
        ASSERT_EQ(image->status, 200);
        EXPECT_EQ(image->get_header_value("X-Image-Sequence"), std::to_string(grey.info.value0));
        // Compared inside EXPECT_TRUE, so a mismatch prints the message and not two binary images.
        EXPECT_TRUE(image->body == std::string(grey.payload.begin(), grey.payload.end()))
            << "the image is the file's frame at that time";
    }
}

TEST_F(PlaybackOfARecording, PlaysToTheEndAndStopsThere)
{
    playback_->post("/api/playback/play", json::object());
    json status;
    ASSERT_TRUE(eventually([&] {
        status = playback_->get("/api/playback");
        // A playback that has just been opened is not playing either, so the last frame's time is
        // needed to tell the end from the start.
        return status["playing"] == false && status["frame"]["time_ns"] == frames_.back().receive_ns;
    })) << status.dump();
    EXPECT_EQ(status["position_ns"], frames_.back().receive_ns);
}

TEST_F(PlaybackOfARecording, HasNoDeviceToWriteToOrRecordFrom)
{
    for (const std::string path : {"/api/settings/osd", "/api/command/reboot", "/api/recording/start"})
        EXPECT_NE(playback_->post(path, {{"x", 1}}, 404)["error"].get<std::string>().find("a playback has no device"),
                  std::string::npos)
            << path;
    playback_->get("/api/recording", 404);
    // No time, a negative one, a number as text and a fraction: a seek takes only a whole number
    // of nanoseconds from 0 up.
    for (const std::string body : {R"({})", R"({"time_ns": -1})", R"({"time_ns": "10"})", R"({"time_ns": 1.5})"})
        playback_->post("/api/playback/seek", json::parse(body), 400);
}

// A .kivrec file counts its frames from the recording's start, which may be
// long before the first frame; the timeline starts at the first frame.
TEST(ViewPlayback, AKivrecTimelineStartsAtItsFirstFrame)
{
    Folder folder;
    const std::string path = folder.path() + "/late.kivrec";
    auto writer = kiv::recording::make_writer(kiv::recording::Format::kKivrec);
    kiv::recording::Description description;
    description.channels = {0};
    ASSERT_TRUE(writer->open(path, description));
    const unsigned char payload[4] = {1, 2, 3, 4};
    for (uint32_t i = 0; i < 5; ++i) {
        net_kiv_frame_info info{};
        info.value0 = 100 + i;
        info.length = sizeof payload;
        // The first frame 3 s after the start, then one each 10 ms.
        const uint64_t since_start = 3'000'000'000ull + i * 10'000'000ull;
        // The same instant is given twice: as an absolute time, and as the time since the
        // recording's start, which runs from 3.00 s to 3.04 s.
        ASSERT_TRUE(writer->write(0, 1'800'000'000'000'000'000ull + since_start, since_start, info, payload));
    }
    ASSERT_TRUE(writer->close());

    // No simulated device is started here; the file is all that the playback needs, and port 1
    // only fills the constructor's parameter.
    kiv::test::ViewProcess view(1, {path});
    ASSERT_TRUE(view.ok()) << view.first_line();
    Client client(view.port());
    const json opened = client.get("/api/playback");
    // Five frames have four gaps of 10 ms, which is 40 ms; counted from the recording's start it
    // would be 3.04 s.
    EXPECT_EQ(opened["duration_ns"], 40'000'000u);
    EXPECT_EQ(opened["frame"]["sequence"], 100) << opened.dump();
    EXPECT_EQ(opened["frame"]["time_ns"], 0);
    // 25 ms lies between the third frame (20 ms, sequence 102) and the fourth (30 ms, sequence
    // 103), so the third is shown.
    client.post("/api/playback/seek", {{"time_ns", 25'000'000}});
    json status;
    EXPECT_TRUE(eventually([&] {
        status = client.get("/api/playback");
        return status["seeking"] == false && status["frame"]["sequence"] == 102;
    })) << status.dump();
    EXPECT_EQ(status["frame"]["time_ns"], 20'000'000u);
}

TEST(ViewPlayback, AFileThatIsNoRecordingEndsTheViewerWithAFailure)
{
    Folder folder;
    const std::string path = folder.path() + "/not-a-recording.mcap";
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the viewer opens it.
    std::ofstream(path) << "hello";
    kiv::test::ViewProcess view(1, {path});
    EXPECT_FALSE(view.ok());
    // The viewer's own exit status: 1 is neither the 0 of a normal stop nor the -1 of a process
    // that had to be killed.
    EXPECT_EQ(view.stop(), 1);
}

}  // namespace
