// kiv view's HTTP endpoints with a plain HTTP client, against kiv view on
// the simulated device: the page and its files, the snapshot, the event
// feed, images, settings writes, commands, and streams that run only while
// a page listens.
#include <gtest/gtest.h>

#include <httplib.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <functional>
#include <kiv/kiv.hpp>
#include <nlohmann/json.hpp>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "sim_process.h"
#include "view_process.h"

using nlohmann::json;

namespace {

// One event as the parser leaves it: the text after "event: " and the parsed JSON after "data: ".
struct Event {
    std::string name;
    json data;
};

// Reads the event feed on its own thread until `done` says so (it sees
// every event as it comes) or `seconds` pass.
class FeedReader {
public:
    // The predicate runs on the reader's thread, so what it captures must outlive the reader and
    // bear use from two threads. The seconds serve twice: as the read time-out of a silent feed,
    // and as an end that is looked at when data comes. With 15, data at 14 s followed by silence
    // can hold the reader until about 29 s.
    FeedReader(int port, std::function<bool(const std::vector<Event>&)> done, int seconds = 15)
        : client_("127.0.0.1", port), done_(std::move(done))
    {
        client_.set_read_timeout(seconds, 0);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        thread_ = std::thread([this, end] {
            client_.Get("/api/events", [this, end](const char* data, size_t length) {
                buffer_.append(data, length);
                // Chunks do not follow event boundaries. A blank line ends an event, so complete
                // blocks are cut off and the rest waits for the next chunk. From "event: a\ndata:
                // 1\n\nev" the block is "event: a\ndata: 1", and "ev" stays in the buffer.
                for (size_t at; (at = buffer_.find("\n\n")) != std::string::npos; buffer_.erase(0, at + 2))
                    parse(buffer_.substr(0, at));
                // Asked once per chunk, after its complete events were added, and given the whole
                // list so far. A chunk with several events can therefore leave some behind the one
                // that satisfied the predicate.
                finished_ = done_(events_) || std::chrono::steady_clock::now() > end;
                // Returning false makes the client library drop the request, which closes the
                // connection; to the viewer the page has then left.
                return !finished_;
            });
            // Also set when the request ends by itself, so that a waiting thread does not sit out
            // its limit after a refused or broken connection.
            finished_ = true;
        });
    }
    // The thread uses the members, so it has to end before they are destroyed. If the predicate
    // never holds, this waits for the reader's own time limit.
    ~FeedReader() { join(); }

    // Waits until the feed has sent its first event: the reader is then
    // subscribed and sees whatever happens after.
    bool wait_subscribed(std::chrono::seconds limit) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        // Looks at the two atomics and not at the event list, which the reader's thread may be
        // changing at this moment.
        while (received_ == 0 && !finished_ && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // An event that came before the feed ended still counts, so the result does not depend on
        // whether the reader is running.
        return received_ > 0;
    }

    // Waits for the reader to stop; the events it saw.
    const std::vector<Event>& join()
    {
        // The destructor calls this again after a test has, and joining twice is an error, hence
        // the check. The list has no lock and may be read from outside once the thread has been
        // joined.
        if (thread_.joinable()) thread_.join();
        return events_;
    }

private:
    // Takes a block without its closing blank line. A later data line would replace an earlier
    // one, so the JSON of an event has to be on one line.
    void parse(const std::string& block)
    {
        Event event;
        std::string data;
        size_t start = 0;
        while (start < block.size()) {
            size_t end = block.find('\n', start);
            // The last line of a block has no newline. Its end is the block's size, and the step
            // past it then ends the loop.
            if (end == std::string::npos) end = block.size();
            const std::string line = block.substr(start, end - start);
            // Searching backwards from position 0 can match at the very start alone, so this is a
            // prefix test; 7 is the length of the prefix, and 6 that of the data line's.
            if (line.rfind("event: ", 0) == 0) event.name = line.substr(7);
            if (line.rfind("data: ", 0) == 0) data = line.substr(6);
            start = end + 1;
        }
        if (event.name.empty()) return;  // comments and the retry field
        // With exceptions turned off, malformed text gives a discarded value, which the next line
        // reports together with the text.
        event.data = json::parse(data, nullptr, false);
        EXPECT_FALSE(event.data.is_discarded()) << data;
        events_.push_back(std::move(event));
        ++received_;
    }

    httplib::Client client_;
    std::function<bool(const std::vector<Event>&)> done_;
    // Bytes received but not yet part of a complete event; used by the reader's thread alone.
    std::string buffer_;
    std::vector<Event> events_;
    std::atomic<bool> finished_{false};
    // Raised after an event has been added, so a value above zero means that at least one event
    // was parsed.
    std::atomic<size_t> received_{0};
    std::thread thread_;
};

// True for a channels event in which all rates are above zero.
bool all_channels_running(const Event& event)
{
    // The name comes first because other events need not have a channels key, and reading a
    // missing key of a constant object is undefined.
    if (event.name != "channels") return false;
    for (const json& channel : event.data["channels"])
        if (channel["fps"].get<double>() <= 0) return false;
    // The loop also passes over an empty list, which must not count as running.
    return !event.data["channels"].empty();
}

// Pose samples in a channels event once the pose channel has had two frames:
// only a second frame shows whether the headers carry a sequence number, so
// only then are gaps counted rather than null.
bool poses_after_the_second_frame(const Event& event)
{
    if (event.name != "channels") return false;
    // Takes the first entry as the pose channel, which holds for the default layout but not for a
    // viewer started with other channels.
    const json& pose = event.data["channels"][0];
    return !pose["poses"].empty() && pose["frames"].get<uint64_t>() >= 2;
}

// True if at least one event passes. Predicates call it on the whole list again and again, so a
// condition once met stays met.
bool any(const std::vector<Event>& events, const std::function<bool(const Event&)>& test)
{
    for (const Event& event : events)
        if (test(event)) return true;
    return false;
}

// Gives a test its own simulated device and a viewer logged in to it. Tests compare what the
// viewer says over HTTP with the simulator's counters or with a direct login to the same device.
class ViewAgainstSim : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim_.ok()) << sim_.error();
        start_view({});
    }

    // Called by SetUp without options, and again by tests that need some, which replaces the
    // viewer.
    void start_view(const std::vector<std::string>& extra)
    {
        // The new process object is made before the assignment destroys the former one, so during
        // a second call there are two for a moment.
        view_ = std::make_unique<kiv::test::ViewProcess>(sim_.command_port(), extra);
        // A failed ASSERT leaves this helper, not the test that called it.
        ASSERT_TRUE(view_->ok()) << view_->first_line();
        // Made anew with the viewer, because the client is bound to the port of the one before.
        client_ = std::make_unique<httplib::Client>("127.0.0.1", view_->port());
        client_->set_read_timeout(15, 0);
    }

    // Serves error answers too: they have to be JSON like the others, and the caller gives the
    // status it expects.
    json get_json(const std::string& path, int status = 200)
    {
        auto res = client_->Get(path.c_str());
        EXPECT_TRUE(res) << path;
        // Without an answer there is nothing to look at, so the caller gets a null value after the
        // failure has been recorded.
        if (!res) return nullptr;
        EXPECT_EQ(res->status, status) << path << " " << res->body;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        return json::parse(res->body, nullptr, false);
    }

    // The JSON content type is part of what makes a POST acceptable: the same command sent as text
    // or as a form is answered with 403.
    httplib::Result post(const std::string& path, const std::string& body)
    {
        return client_->Post(path.c_str(), body, "application/json");
    }

    // A login of its own beside the viewer's, so that a test can read the device's records without
    // going through the code under test.
    kiv::Device device()
    {
        kiv::Result<kiv::Device> login = kiv::Device::login("127.0.0.1", sim_.command_port());
        // ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(login) << login.error().message();
        return std::move(*login);
    }

    // Polls until `test` holds, up to `ms`.
    static bool eventually(const std::function<bool()>& test, int ms = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The condition is tried at least once, and the time is looked at after a failed try. A
        // condition that takes long itself can therefore run past the limit.
        while (!test()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Declared before the viewer and the client, so it is destroyed after them: the device
    // outlives the viewer that is logged in to it.
    kiv::test::SimProcess sim_{{"--quiet", "--reboot-ms", "500"}};
    std::unique_ptr<kiv::test::ViewProcess> view_;
    std::unique_ptr<httplib::Client> client_;
};

// One path with the answer it must get; the last field is a text that the body has to contain
// somewhere.
struct AssetCase {
    const char* path;
    int status;
    const char* content_type;
    const char* contains;
};

TEST_F(ViewAgainstSim, ServesThePageAndItsLibrariesWithTheirLicences)
{
    const AssetCase cases[] = {
        {"/", 200, "text/html; charset=utf-8", "<title>kiv view</title>"},
        {"/view.js", 200, "text/javascript; charset=utf-8", "new EventSource('/api/events')"},
        {"/view.css", 200, "text/css; charset=utf-8", "#channel-list"},
        {"/uplot/uPlot.iife.min.js", 200, "text/javascript; charset=utf-8", "uPlot"},
        {"/uplot/uPlot.min.css", 200, "text/css; charset=utf-8", ".uplot"},
        {"/uplot/LICENSE", 200, "text/plain; charset=utf-8", "The MIT License"},
        // The module imports its core by a path relative to itself.
        {"/three/three.module.js", 200, "text/javascript; charset=utf-8", "from './three.core.js'"},
        {"/three/three.core.js", 200, "text/javascript; charset=utf-8", "REVISION"},
        {"/three/LICENSE", 200, "text/plain; charset=utf-8", "three.js authors"},
        {"/nothing.js", 404, "application/json", "nothing at /nothing.js"},
    };
    for (const AssetCase& c : cases) {
        auto res = client_->Get(c.path);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path;
        // Compared whole, so a missing charset fails as well as a wrong type.
        EXPECT_EQ(res->get_header_value("Content-Type"), c.content_type) << c.path;
        EXPECT_NE(res->body.find(c.contains), std::string::npos) << c.path;
    }
}

// No other site may frame the viewer (a framed page can be clicked through
// by the site around it), and the page loads nothing but its own files.
TEST_F(ViewAgainstSim, EveryResponseForbidsFramingAndThePageLoadsOnlyItsOwnFiles)
{
    // One path of each kind: page, script, JSON, image and unknown path. With no page listening
    // the image request is answered without a body, and the headers must be there even so.
    for (const char* path : {"/", "/view.js", "/api/snapshot", "/api/image/2", "/nothing.js"}) {
        auto res = client_->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY") << path;
        const std::string policy = res->get_header_value("Content-Security-Policy");
        EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << path << ": " << policy;
        EXPECT_NE(policy.find("default-src 'self'"), std::string::npos) << path << ": " << policy;
        // The absence matters as much as the parts above: with this word in the policy the browser
        // would also run scripts written into the page.
        EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << path << ": " << policy;
    }
    // An answer to a POST has to carry the header too; its status is not looked at here.
    auto refused = post("/api/command/save-key-frame", "{}");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->get_header_value("X-Frame-Options"), "DENY");
}

TEST_F(ViewAgainstSim, SnapshotHoldsWhatTheDeviceToldAtLogin)
{
    const json snapshot = get_json("/api/snapshot");
    // The address is that of the device, not the one the viewer itself listens on.
    EXPECT_EQ(snapshot["address"], "127.0.0.1:" + std::to_string(sim_.command_port()));
    EXPECT_EQ(snapshot["state"], 1);
    EXPECT_EQ(snapshot["state_name"], "connected");
    // The list of states has the latest at its end, and that entry has to agree with the current
    // state.
    EXPECT_EQ(snapshot["states"].back()["state"], 1);
    EXPECT_EQ(snapshot["states"].back()["name"], "connected");
    EXPECT_EQ(snapshot["device"]["hardware_status"]["device"], "kiv-sim");
    EXPECT_TRUE(snapshot["device"]["problems"].empty()) << snapshot["device"]["problems"];

    // The expected calibration is read from the device by a second login, so the test does not
    // repeat the simulator's numbers.
    kiv::Device direct = device();
    kiv::Result<kiv::Lens> lens = direct.get_lens(1);
    ASSERT_TRUE(lens);
    // The value went through decimal text, so it is compared with the small tolerance of the float
    // check.
    EXPECT_FLOAT_EQ(snapshot["device"]["calibration"]["lens1"]["focal_length_y"].get<float>(), lens->focal_length_y);
    kiv::Result<kiv::Extrinsic> tof2imu = direct.get_tof2imu();
    ASSERT_TRUE(tof2imu);
    EXPECT_FLOAT_EQ(snapshot["device"]["calibration"]["tof2imu"][2][3].get<float>(), tof2imu->matrix[2][3]);
    EXPECT_EQ(snapshot["device"]["settings"]["network"]["commandPort"], sim_.command_port());

    // Without --layout or KIV_LAYOUT, every channel of the documented layout.
    std::vector<std::string> names;
    for (const json& channel : snapshot["channels"]) names.push_back(channel["layout"]["name"]);
    // Compares the order as well as the names.
    EXPECT_EQ(names, (std::vector<std::string>{"pose", "imu", "grey", "depth", "amplitude"}));
}

TEST_F(ViewAgainstSim, FeedStartsWithASnapshotThenBringsMessagesAndEveryChannelsRate)
{
    // Ends the feed when three things have been seen, in whatever order and not necessarily in one
    // event: rates on all channels, poses after a second frame, and a Status message. If the time
    // runs out first, the checks below fail.
    FeedReader reader(view_->port(), [](const std::vector<Event>& events) {
        return any(events, all_channels_running) && any(events, poses_after_the_second_frame) &&
               any(events, [](const Event& e) { return e.name == "message" && e.data["command"] == "Status"; });
    });
    const std::vector<Event>& events = reader.join();
    ASSERT_FALSE(events.empty());
    // A page can open at any moment, so the feed first gives it the whole state and then the
    // changes.
    EXPECT_EQ(events.front().name, "snapshot");
    EXPECT_EQ(events.front().data["state"], 1);
    ASSERT_TRUE(any(events, all_channels_running));
    const auto status = std::find_if(events.begin(), events.end(), [](const Event& e) {
        return e.name == "message" && e.data["command"] == "Status";
    });
    ASSERT_NE(status, events.end());
    // The message is carried as text inside the event's JSON, so it has to be parsed a second
    // time. Its own key is written with a capital, unlike the event's.
    EXPECT_EQ(json::parse(status->data["text"].get<std::string>())["Command"], "Status");
    // The pose channel's samples come with the figures: time, position,
    // orientation, device time, tracking state and run.
    const auto pose = std::find_if(events.begin(), events.end(), poses_after_the_second_frame);
    ASSERT_NE(pose, events.end());
    // One time, three for the position, four for the orientation, then device time, tracking state
    // and run make 11. The tracking state is thus at index 9, after indices 0 to 8.
    EXPECT_EQ(pose->data["channels"][0]["poses"][0].size(), 11u);
    EXPECT_EQ(pose->data["channels"][0]["poses"][0][9], 2);  // the simulator tracks from the start
    // Before the second frame this would be null, which is not equal to 0; the predicate above
    // makes sure that frame has come.
    EXPECT_EQ(pose->data["channels"][0]["gaps"], 0);
    // Stamped with the device's time on the host's clock: at most the
    // delivery delay before the event that carries it.
    const double stamp = pose->data["channels"][0]["poses"][0][0];
    // The event's time is in milliseconds and the sample's in seconds.
    const double sent = pose->data["time"].get<double>() / 1000.0;
    EXPECT_LT(stamp, sent);
    EXPECT_GT(stamp, sent - 10);
    // Searches from the end, so the figures checked are the latest. The earlier ASSERT has shown
    // that such an event exists, so the iterator can be used without a check.
    const auto running = std::find_if(events.rbegin(), events.rend(), all_channels_running);
    for (const json& channel : running->data["channels"]) {
        EXPECT_EQ(channel["undecodable"], 0) << channel["layout"];
        ASSERT_TRUE(channel["delay"].is_object()) << channel["layout"];
        EXPECT_GE(channel["delay"]["p50_ms"].get<double>(), 0.0) << channel["layout"];
        // The median cannot exceed the maximum of the same frames.
        EXPECT_GE(channel["delay"]["max_ms"].get<double>(), channel["delay"]["p50_ms"].get<double>());
        EXPECT_GT(channel["delay"]["frames"].get<int>(), 0);
    }
}

TEST_F(ViewAgainstSim, StreamsRunOnlyWhileAPageListens)
{
    // A window for a stream opened without a page, which must never happen:
    // a slow machine can only delay a wrong one past it, never fail a pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The five channels of the default layout. The numbers come from the simulator, so they show
    // connections that were really made to the device.
    for (int channel = 0; channel < 5; ++channel)
        EXPECT_EQ(sim_.counter("/streams/" + std::to_string(channel) + "/connections"), 0u) << channel;
    {
        FeedReader reader(view_->port(),
                          [](const std::vector<Event>& events) { return any(events, all_channels_running); });
        // The join returns after the reader has dropped its request, so the page has left when the
        // scope ends.
        ASSERT_TRUE(any(reader.join(), all_channels_running));
    }
    // A few seconds after the page left the streams close: no frame goes out.
    EXPECT_TRUE(eventually([this] {
        // Two equal readings 300 ms apart mean that no frame went out in between. A failed try is
        // repeated for up to 10 s, which gives the streams time to close.
        const uint64_t frames = sim_.counter("/streams/0/frames");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return sim_.counter("/streams/0/frames") == frames;
    }));
}

TEST_F(ViewAgainstSim, ImagesComeAsPixelsWithTheirSizeInHeaders)
{
    auto before = client_->Get("/api/image/2");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->status, 204);  // no page listens yet, so no stream runs

    // Written by this thread and read by the predicate on the reader's thread.
    std::atomic<bool> enough{false};
    // Keeps the feed open, and with it the streams, until the flag is set. Its 15 s are longer
    // than the 10 s the images are waited for.
    FeedReader reader(view_->port(), [&enough](const std::vector<Event>&) { return enough.load(); });
    std::unique_ptr<httplib::Response> image, depth;
    // Keeps the first image it gets and does nothing after that. Until a frame has come the answer
    // has another status and is passed over.
    const auto fetch = [this](const char* path, std::unique_ptr<httplib::Response>& into) {
        if (into) return;
        auto res = client_->Get(path);
        if (res && res->status == 200) into = std::make_unique<httplib::Response>(*res);
    };
    EXPECT_TRUE(eventually([&] {
        fetch("/api/image/2", image);
        fetch("/api/image/3", depth);
        return image && depth;
    }));
    // The reader notices the flag when the next data arrives, so the join may take a moment.
    enough = true;
    reader.join();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(image->get_header_value("X-Image-Width"), "640");
    EXPECT_EQ(image->get_header_value("X-Image-Height"), "400");
    EXPECT_EQ(image->get_header_value("X-Image-Bytes-Per-Pixel"), "1");
    // 640 times 400 pixels of one byte are 256000 bytes.
    ASSERT_EQ(image->body.size(), 640u * 400u);
    // The simulated grey image: pixel (x, y) = (x + y + sequence) mod 256.
    const unsigned sequence = std::stoul(image->get_header_value("X-Image-Sequence"));
    // Rows follow one another without gaps, so a pixel is at y * 640 + x. The cast matters because
    // char may be signed, and a value of 200 would then read as -56.
    const auto pixel = [&](unsigned x, unsigned y) { return static_cast<unsigned char>(image->body[y * 640 + x]); };
    EXPECT_EQ(pixel(0, 0), sequence % 256);
    // The sum 639 + 399 is 1038, which is 14 more than a multiple of 256. With sequence 250 the
    // first pixel is 250 and the last one 1288 mod 256 = 8.
    EXPECT_EQ(pixel(639, 399), (639 + 399 + sequence) % 256);
    // Depth in mm: two bytes a pixel.
    ASSERT_TRUE(depth);
    EXPECT_EQ(depth->get_header_value("X-Image-Bytes-Per-Pixel"), "2");
    EXPECT_EQ(depth->body.size(), 2 * std::stoul(depth->get_header_value("X-Image-Width")) *
                                      std::stoul(depth->get_header_value("X-Image-Height")));

    // Channel 0 exists but carries poses, and channel 7 is not in the layout. Both give 404, and
    // for the first the reason has to name the channel and its kind.
    const json pose = get_json("/api/image/0", 404);
    EXPECT_NE(pose["error"].get<std::string>().find("channel 0 (pose) carries no image: its kind is pose"),
              std::string::npos);
    get_json("/api/image/7", 404);
}

// One request and the status it must get. A 200 alone does not tell whether the device saw a
// command, hence the last field.
struct GuardCase {
    const char* name;
    const char* method;
    const char* path;
    // PORT in a value is replaced by the viewer's port, which is not known until the viewer runs.
    httplib::Headers headers;
    const char* content_type;
    int status;
    bool reaches_device = true;  // for a 200: the POST got to the device
};

// GoogleTest finds this function by the type of its argument, so it has to stay in the same
// namespace. Without it a failure would show the parameter as raw bytes.
void PrintTo(const GuardCase& c, std::ostream* out) { *out << c.name; }

class RequestsFromElsewhere : public ViewAgainstSim, public testing::WithParamInterface<GuardCase> {};

// What another web site could send through the user's browser never reaches
// the device; the page's own requests do.
TEST_P(RequestsFromElsewhere, AreRefused)
{
    const GuardCase& c = GetParam();
    const uint64_t saves = sim_.request_count("PUT", "/Smart/saveKeyFrame");
    // A copy, as the parameter is constant and the port has to be written into the values.
    httplib::Headers headers = c.headers;
    for (auto& [name, value] : headers)
        if (value.find("PORT") != std::string::npos)
            value.replace(value.find("PORT"), 4, std::to_string(view_->port()));
    // The content type is passed beside the headers, so the row that also has one among its
    // headers sends two. A GET has no body and ignores the field.
    auto res = std::string(c.method) == "POST" ? client_->Post(c.path, headers, "{}", c.content_type)
                                               : client_->Get(c.path, headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    // The bracket counts as 0 or 1: OwnOrigin adds one save, Localhost is a 200 but a GET and adds
    // none, and a refused request adds none.
    EXPECT_EQ(sim_.request_count("PUT", "/Smart/saveKeyFrame"), saves + (c.status == 200 && c.reaches_device))
        << res->body;
}

// A browser sends text and form posts to another site without asking that site first, so these
// types are refused, as is a foreign Origin. RebindingName stands for a foreign name that leads to
// this machine: the browser would take it as the page's own site, and just the Host header gives
// it away. The rows with the viewer's own address or localhost show that the page itself still
// works.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestsFromElsewhere,
    testing::Values(
        GuardCase{"PostAsText", "POST", "/api/command/save-key-frame", {}, "text/plain", 403},
        GuardCase{"PostAsForm", "POST", "/api/command/save-key-frame", {}, "application/x-www-form-urlencoded", 403},
        GuardCase{"OtherOrigin",
                  "POST",
                  "/api/command/save-key-frame",
                  {{"Origin", "http://example.test"}},
                  "application/json",
                  403},
        GuardCase{"RebindingName", "GET", "/api/snapshot", {{"Host", "device.example.test:PORT"}}, "", 403},
        GuardCase{"OwnOrigin",
                  "POST",
                  "/api/command/save-key-frame",
                  {{"Origin", "http://127.0.0.1:PORT"}},
                  "application/json",
                  200},
        GuardCase{"Localhost", "GET", "/api/snapshot", {{"Host", "localhost:PORT"}}, "", 200, false},
        // The media type is matched whole: a longer name is another type.
        GuardCase{"JsonpType", "POST", "/api/command/save-key-frame", {}, "application/jsonp", 403},
        GuardCase{"JsonWithSuffix", "POST", "/api/command/save-key-frame", {}, "application/json-seq", 403},
        GuardCase{"JsonWithCharset", "POST", "/api/command/save-key-frame", {}, "application/json; charset=utf-8", 200},
        GuardCase{"JsonInCapitals", "POST", "/api/command/save-key-frame", {}, "Application/JSON", 200},
        // With a header twice, the check and the browser may read different ones.
        GuardCase{"TwoOrigins",
                  "POST",
                  "/api/command/save-key-frame",
                  {{"Origin", "http://127.0.0.1:PORT"}, {"Origin", "http://example.test"}},
                  "application/json",
                  403},
        GuardCase{"TwoContentTypes",
                  "POST",
                  "/api/command/save-key-frame",
                  {{"Content-Type", "text/plain"}},
                  "application/json",
                  403},
        GuardCase{"TwoHosts",
                  "GET",
                  "/api/snapshot",
                  {{"Host", "127.0.0.1:PORT"}, {"Host", "device.example.test"}},
                  "",
                  400}),
    [](const testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

// A 200 row uses the field and its value, and the other rows use the error text. The value is
// JSON, so a row can expect a number or a string.
struct SettingsCase {
    const char* name;
    const char* path;
    const char* body;
    int status;
    const char* field;  // checked in the reply (200) or ...
    json value;         // ... its value
    const char* error;  // the error's words otherwise
};

void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

class SettingsFromThePage : public ViewAgainstSim, public testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsFromThePage, AreReadChangedAndWrittenBack)
{
    const SettingsCase& c = GetParam();
    kiv::Device direct = device();
    // Read before and after each row, also for rows that write the network or smart record: those
    // must leave the OSD record alone.
    kiv::Result<kiv::Osd> osd_before = direct.get_osd();
    ASSERT_TRUE(osd_before);

    auto res = post(c.path, c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    const json reply = json::parse(res->body, nullptr, false);
    if (c.status == 200) {
        EXPECT_EQ(reply[c.field], c.value) << reply;
        // The page's own snapshot has the record as read back.
        const std::string record = std::string(c.path).substr(std::string("/api/settings/").size());
        // The record's name is the end of the path: "/api/settings/osd" gives "osd", which is also
        // its key in the snapshot.
        EXPECT_EQ(get_json("/api/snapshot")["device"]["settings"][record][c.field], c.value);
    } else {
        // A reply without an error gives an empty string here, in which the expected words are not
        // found.
        EXPECT_NE(reply.value("error", std::string()).find(c.error), std::string::npos) << reply;
    }
    // Fields not named keep the device's values.
    kiv::Result<kiv::Osd> osd_after = direct.get_osd();
    ASSERT_TRUE(osd_after);
    // No row writes these two fields, so they show whether a write of one field disturbs its
    // neighbours.
    EXPECT_EQ(osd_after->y, osd_before->y);
    EXPECT_EQ(osd_after->dispaly_feature_pots, osd_before->dispaly_feature_pots);
}

// Cut to 32 bits, 4294967296 would become 0 and -2147483649 would become 2147483647, so both must
// be refused. 18446744073709551616 is 2^64: the JSON parser can no longer hold it as an integer
// and makes it a floating-point number, which is why it gets the same answer as 1.5. Text is
// accepted when it is a number, also in hexadecimal: "0x20" is 32.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFromThePage,
    testing::Values(
        SettingsCase{"OsdNumber", "/api/settings/osd", R"({"x":77})", 200, "x", 77, ""},
        SettingsCase{"OsdNumberAsText", "/api/settings/osd", R"({"x":"0x20"})", 200, "x", 32, ""},
        SettingsCase{"NetworkText", "/api/settings/network", R"({"gateway":"127.0.0.77"})", 200, "gateway",
                     "127.0.0.77", ""},
        SettingsCase{"SmartSwitch", "/api/settings/smart", R"({"tof_enable":0})", 200, "tof_enable", 0, ""},
        SettingsCase{"UnknownField", "/api/settings/osd", R"({"colour":1})", 400, "", nullptr,
                     "unknown field 'colour'"},
        SettingsCase{"NotAnInteger", "/api/settings/smart", R"({"imu_enable":"yes"})", 400, "", nullptr,
                     "not a 32-bit integer"},
        SettingsCase{"Fraction", "/api/settings/osd", R"({"x":1.5})", 400, "", nullptr, "a string or an integer"},
        // The record's fields are 32-bit: nothing past them wraps into range.
        SettingsCase{"PastInt32", "/api/settings/osd", R"({"x":4294967296})", 400, "", nullptr, "not a 32-bit integer"},
        SettingsCase{"BelowInt32", "/api/settings/osd", R"({"x":-2147483649})", 400, "", nullptr,
                     "not a 32-bit integer"},
        SettingsCase{"PastUint64", "/api/settings/osd", R"({"x":18446744073709551616})", 400, "", nullptr,
                     "a string or an integer"},
        SettingsCase{"Int32Largest", "/api/settings/osd", R"({"x":2147483647})", 200, "x", 2147483647, ""},
        SettingsCase{"NoFields", "/api/settings/osd", "{}", 400, "", nullptr, "a JSON object of fields"},
        SettingsCase{"NotJson", "/api/settings/osd", "x=1", 400, "", nullptr, "not JSON"},
        SettingsCase{"UnknownRecord", "/api/settings/colour", R"({"x":1})", 404, "", nullptr, "no settings record"}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

// A network record that would cut the device off is refused with 422 and
// the field; one that moves the device waits for "confirm": true (409 with
// where the device will answer). The device's record is read back after
// every case: nothing refused reaches it.
TEST_F(ViewAgainstSim, NetworkWritesAreCheckedAndMovesConfirmed)
{
    kiv::Device direct = device();
    const std::string port = std::to_string(sim_.command_port());
    // The rows run in order against one device, and a row answered with 200 changes its record for
    // those after it. The confirmed move comes last, because the earlier rows count on the address
    // 127.0.0.1.
    const struct {
        const char* name;
        std::string body;
        int status;
        const char* says;   // part of "error" unless 200
        const char* field;  // 422: the field named; 200: the field that must hold `value`
        const char* value;
    } cases[] = {
        {"Address", R"({"ipaddr":"abc"})", 422, "ipaddr: 'abc' is not a dotted-quad", "ipaddr", nullptr},
        {"Mask", R"({"submask":"255.255.0.255"})", 422, "not a contiguous mask", "submask", nullptr},
        {"Gateway", R"({"gateway":"10.1.2.3"})", 422, "outside the subnet of 127.0.0.1/24", "gateway", nullptr},
        {"Mac", R"({"macaddr":"01:00:5e:00:00:01"})", 422, "multicast", "macaddr", nullptr},
        {"Port", R"({"udpPort":65536})", 422, "65536 is not a port", "udpPort", nullptr},
        {"PortsAlike", R"({"heartbeatPort":)" + port + R"(,"confirm":true})", 422, "the command port too",
         "heartbeatPort", nullptr},
        {"ConfirmNotABoolean", R"({"ipaddr":"127.0.0.2","confirm":"yes"})", 400, "confirm: expected true or false",
         nullptr, nullptr},
        {"MoveUnconfirmed", R"({"ipaddr":"127.0.0.2"})", 409, "afterwards it answers at 127.0.0.2:", nullptr, nullptr},
        {"MoveDeclined", R"({"ipaddr":"127.0.0.2","confirm":false})", 409, "send again with", nullptr, nullptr},
        {"NotAMove", R"({"gateway":"0.0.0.0"})", 200, "", "gateway", "0.0.0.0"},
        {"MoveConfirmed", R"({"ipaddr":"127.0.0.2","confirm":true})", 200, "", "ipaddr", "127.0.0.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kiv::Result<kiv::Network> before = direct.get_network();
        ASSERT_TRUE(before);
        // Counted anew for each row, so that the check below concerns this row's request alone.
        const uint64_t puts = sim_.request_count("PUT", "/System/network");
        auto res = post("/api/settings/network", c.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << res->body;
        const json reply = json::parse(res->body, nullptr, false);
        kiv::Result<kiv::Network> after = direct.get_network();
        ASSERT_TRUE(after);
        // An accepted write is a single PUT. A refused one sends none, so the viewer has to judge
        // the record before it writes.
        EXPECT_EQ(sim_.request_count("PUT", "/System/network"), puts + (c.status == 200 ? 1 : 0));
        if (c.status == 200) {
            EXPECT_EQ(reply[c.field], c.value) << reply;
            // Knows two fields, the ones that the 200 rows write; a new 200 row for another field
            // needs its own branch here.
            EXPECT_EQ(std::string(c.field) == "ipaddr" ? after->ipaddr : after->gateway, std::string(c.value));
            continue;
        }
        EXPECT_NE(reply.value("error", std::string()).find(c.says), std::string::npos) << reply;
        // Compares the bytes of the whole record, so a change in a field the row does not name
        // shows too.
        EXPECT_EQ(std::memcmp(&*before, &*after, sizeof *before), 0) << "the device's record changed";
        if (c.status == 422) {
            EXPECT_EQ(reply.value("field", std::string()), c.field) << reply;
        }
        if (c.status == 409) {
            // Just the address moves, so the port in the answer is still the present command port.
            EXPECT_EQ(reply.value("answers_at", std::string()), "127.0.0.2:" + port) << reply;
            // In the reply "confirm" is a text for the user that names the new address, while in
            // the request it is a boolean.
            EXPECT_NE(reply.value("confirm", std::string()).find("127.0.0.2:" + port), std::string::npos) << reply;
        }
    }
}

// One command with its answer, and the PUT the device must have received for it. A null target
// leaves the device's side unchecked.
struct CommandCase {
    const char* name;
    const char* path;
    const char* body;
    int status;
    const char* error;
    const char* target;  // the request the device must have received once, or null
    int sent = 1;        // how often: 0 for a request that must not reach it
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class CommandsFromThePage : public ViewAgainstSim, public testing::WithParamInterface<CommandCase> {};

TEST_P(CommandsFromThePage, ReachTheDeviceOrSayWhyNot)
{
    const CommandCase& c = GetParam();
    // Taken before the POST, so the check at the end compares the difference and not a total.
    const uint64_t before = c.target ? sim_.request_count("PUT", c.target) : 0;
    auto res = post(c.path, c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    const json reply = json::parse(res->body, nullptr, false);
    if (c.status == 200)
        EXPECT_EQ(reply["result"], "ok");
    else
        EXPECT_NE(reply.value("error", std::string()).find(c.error), std::string::npos) << reply;
    if (c.target) {
        // Independent of the status: the device can receive a request and refuse it, as for the
        // largest id, which is answered with 502 and was sent once.
        EXPECT_EQ(sim_.request_count("PUT", c.target), before + c.sent) << c.target;
    }
}

// Status 400 means the viewer refused the body, 404 that it has no such command, and 502 that the
// device was asked and said no. For ids out of range the target is the path that a wrong
// conversion would have produced: 2147483648 read as a signed 32-bit number is -2147483648. An
// empty body and "{}" are both accepted by commands that take no arguments.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandsFromThePage,
    testing::Values(
        CommandCase{"AddKeyFrame", "/api/command/add-key-frame", "", 200, "", "/Smart/addKeyFrame"},
        CommandCase{"SaveKeyFrame", "/api/command/save-key-frame", "{}", 200, "", "/Smart/saveKeyFrame"},
        CommandCase{"AlgorithmDisable", "/api/command/algorithm", R"({"id":1,"action":"disable"})", 200, "",
                    "/Algorithm/disable/1"},
        CommandCase{"AlgorithmTheDeviceLacks", "/api/command/algorithm", R"({"id":9,"action":"enable"})", 502,
                    "the device answered status 404", nullptr},
        CommandCase{"AlgorithmWithoutAction", "/api/command/algorithm", R"({"id":1})", 400, "algorithm takes", nullptr},
        CommandCase{"UnknownAction", "/api/command/algorithm", R"({"id":1,"action":"pause"})", 400, "algorithm takes",
                    nullptr},
        CommandCase{"Shutdown", "/api/command/shutdown", "", 404, "no command 'shutdown'", nullptr},
        // The id goes into the device's path as a 32-bit number:
        // 2^32 would wrap to algorithm 0.
        CommandCase{"AlgorithmIdWraps", "/api/command/algorithm", R"({"id":4294967296,"action":"disable"})", 400,
                    "out of range", "/Algorithm/disable/0", 0},
        CommandCase{"AlgorithmIdPastInt32", "/api/command/algorithm", R"({"id":2147483648,"action":"disable"})", 400,
                    "out of range", "/Algorithm/disable/-2147483648", 0},
        CommandCase{"AlgorithmIdNegative", "/api/command/algorithm", R"({"id":-1,"action":"disable"})", 400,
                    "out of range", "/Algorithm/disable/-1", 0},
        CommandCase{"AlgorithmIdLargest", "/api/command/algorithm", R"({"id":2147483647,"action":"enable"})", 502,
                    "the device answered status 404", "/Algorithm/enable/2147483647"}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST_F(ViewAgainstSim, RebootShowsTheLossAndTheReturnThenReadsTheDeviceAgain)
{
    // cpp-httplib (an uninstrumented shared library) makes its static
    // regular expressions on first use, under a guard ThreadSanitizer cannot
    // see; the first request goes out before the reader's thread starts.
    EXPECT_EQ(get_json("/api/snapshot")["state"], 1);
    std::atomic<bool> sent{false};
    FeedReader reader(
        view_->port(),
        [](const std::vector<Event>& events) {
            // state 0, then 1, then the device read again
            size_t step = 0;
            // Starts over on each call, as it gets the whole list. The steps count in this order
            // alone, so a device event from before the loss does not end the reader.
            for (const Event& e : events) {
                if (step == 0 && e.name == "state" && e.data["state"] == 0)
                    step = 1;
                else if (step == 1 && e.name == "state" && e.data["state"] == 1)
                    step = 2;
                else if (step == 2 && e.name == "device")
                    return true;
            }
            return false;
        },
        20);
    // The reboot goes out after the feed is open; sent earlier, the loss could happen before the
    // reader is there to see it.
    ASSERT_TRUE(reader.wait_subscribed(std::chrono::seconds(20)));
    auto res = post("/api/command/reboot", "");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    const std::vector<Event>& events = reader.join();
    std::vector<json> states;
    bool read_again = false;
    for (const Event& e : events) {
        // The state in the opening snapshot is not collected, because that event has another name.
        // What is left is the loss and the return.
        if (e.name == "state") states.push_back(e.data["state"]);
        // A device event counts after both changes of state, and a reboot counter of 1 shows that
        // it was read from the restarted simulator, not kept from the login.
        if (e.name == "device" && states.size() >= 2)
            read_again = e.data["hardware_status"]["counters"]["reboots"] == 1;
    }
    // An exact comparison: a state reported twice or a second loss would fail it.
    EXPECT_EQ(states, (std::vector<json>{0, 1}));
    EXPECT_TRUE(read_again);
}

// A layout file in a temporary directory, removed with it.
class LayoutFile {
public:
    explicit LayoutFile(const std::string& text)
    {
        // mkdtemp writes the name it chose over the X characters, so this has to be an array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/kiv-view-layout-XXXXXX";
        dir_ = ::mkdtemp(pattern) ? pattern : "";
        path_ = dir_ + "/layout.json";
        // The temporary stream is closed at the end of the statement, so the text is in the file
        // before a viewer is started with it.
        std::ofstream(path_) << text;
    }
    ~LayoutFile()
    {
        // The file goes first, since rmdir removes empty directories alone.
        std::remove(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

// A layout file of other names: they reach the page; a raw channel shows its
// first bytes; a size the frames do not have makes them undecodable,
// counted and said why.
TEST_F(ViewAgainstSim, ALayoutFileNamesTheChannelsAndSaysWhatTheyCarry)
{
    // Channel 1 is left out, so positions and numbers differ below: entry 1 of the list is channel
    // 2, and entry 2 is channel 3.
    const LayoutFile layout(R"({"channels": [
        {"number": 0, "name": "body", "kind": "pose"},
        {"number": 2, "name": "left", "kind": "raw"},
        {"number": 3, "name": "range", "kind": "image", "pixel_format": "mono16", "unit": "mm", "size": [10, 10]}]})");
    start_view({"--layout", layout.path()});
    std::vector<std::string> names;
    const json snapshot = get_json("/api/snapshot");
    for (const json& channel : snapshot["channels"]) names.push_back(channel["layout"]["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"body", "left", "range"}));

    // Waits for an event in which the raw channel has a frame and the misfitting one has at least
    // two.
    FeedReader reader(view_->port(), [](const std::vector<Event>& events) {
        return any(events, [](const Event& e) {
            return e.name == "channels" && e.data["channels"][1]["frames"] > 0 && e.data["channels"][2]["frames"] > 1;
        });
    });
    const std::vector<Event>& events = reader.join();
    // The last channels event is the one that met the condition, or a later one; earlier events
    // may still have no frames.
    const auto last = std::find_if(events.rbegin(), events.rend(), [](const Event& e) { return e.name == "channels"; });
    ASSERT_NE(last, events.rend());
    const json& raw = last->data["channels"][1];
    // Compares the whole object, so keys that a raw channel does not have, such as a pixel format,
    // must not appear.
    EXPECT_EQ(raw["layout"], (json{{"number", 2}, {"name", "left"}, {"kind", "raw"}}));
    EXPECT_FALSE(raw["fits_layout"]);
    // A raw channel promises nothing about its frames, so none of them can fail to decode.
    EXPECT_EQ(raw["undecodable"], 0);
    // 64 bytes of (x + y + sequence): each one more than the one before.
    const std::string preview = raw["preview"];
    // 63 pairs of digits with a space after them and one without make 64 bytes.
    ASSERT_TRUE(std::regex_match(preview, std::regex("([0-9a-f]{2} ){63}[0-9a-f]{2}"))) << preview;
    const unsigned first = std::stoul(preview.substr(0, 2), nullptr, 16);
    // The second byte starts at position 3, after two digits and a space. The modulo covers a
    // first byte of ff, which is followed by 00.
    EXPECT_EQ(std::stoul(preview.substr(3, 2), nullptr, 16), (first + 1) % 256);
    EXPECT_TRUE(raw["image"].is_null());
    get_json("/api/image/2", 404);

    const json& misfit = last->data["channels"][2];
    EXPECT_EQ(misfit["layout"]["name"], "range");
    EXPECT_FALSE(misfit["fits_layout"]);
    // The size is wrong for all frames alike, so the two counters have to be equal.
    EXPECT_EQ(misfit["undecodable"], misfit["frames"]);
    // 10 times 10 pixels of two bytes are the 200 bytes in the message.
    EXPECT_NE(misfit["misfit"].get<std::string>().find("channel 3 (range): expected 200 bytes (10x10 mono16)"),
              std::string::npos)
        << misfit["misfit"];
    // The first bytes are shown for frames that do not fit as well, while there is no image.
    EXPECT_TRUE(misfit["preview"].is_string());
    EXPECT_TRUE(misfit["image"].is_null());
}

// Without --layout the file KIV_LAYOUT names says what the channels are;
// a given --layout goes first.
TEST_F(ViewAgainstSim, TheLayoutFileMayComeFromTheEnvironment)
{
    // The two files name different channels, so the name in the snapshot tells which file was
    // used.
    const LayoutFile from_environment(R"({"channels": [{"number": 1, "name": "motion", "kind": "imu"}]})");
    const LayoutFile given(R"({"channels": [{"number": 0, "name": "track", "kind": "pose"}]})");
    ::setenv("KIV_LAYOUT", from_environment.path().c_str(), 1);
    const auto names = [this] {
        std::vector<std::string> out;
        const json snapshot = get_json("/api/snapshot");
        for (const json& channel : snapshot["channels"]) out.push_back(channel["layout"]["name"]);
        return out;
    };
    // SetUp started its viewer before the variable was set. This one is started afterwards and
    // inherits it.
    start_view({});
    EXPECT_EQ(names(), std::vector<std::string>{"motion"});
    // The variable is still set here, so this shows that the option wins over it.
    start_view({"--layout", given.path()});
    EXPECT_EQ(names(), std::vector<std::string>{"track"});
    ::unsetenv("KIV_LAYOUT");
}

TEST_F(ViewAgainstSim, ChannelsAreChosenByNumberOrByTheirNameInTheLayout)
{
    // In the default layout depth is channel 3, so it is asked for twice, by name and by number.
    // It must appear once, and the list follows the layout's order, not that of the option.
    start_view({"--channels", "depth,0,3"});
    std::vector<std::string> names;
    const json snapshot = get_json("/api/snapshot");
    for (const json& channel : snapshot["channels"]) names.push_back(channel["layout"]["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"pose", "depth"}));
}

TEST_F(ViewAgainstSim, StopsWithStatusZeroOnSigterm)
{
    FeedReader reader(view_->port(),
                      [](const std::vector<Event>& events) { return any(events, all_channels_running); });
    // Lets the viewer open its device streams first, so that the stop is not tried on a process
    // that has been idle since its login.
    reader.join();
    // The status is 0 if the viewer ends by itself in good order, rather than being killed by the
    // signal.
    EXPECT_EQ(view_->stop(), 0);
}

// Arguments after the command's name, with the exit status and a part of the message they must
// lead to.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int status;  // 2 for a usage error
    const char* error;
};

void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

class ViewUsage : public testing::TestWithParam<UsageCase> {};

// Options are checked before the login, so no device is needed, except by
// the last case, which has none to find.
TEST_P(ViewUsage, FailsWithAReason)
{
    // The port belongs to the program and comes before the command, while a row's arguments belong
    // to the command and follow it. Nothing is expected to listen on port 1, so a run that gets as
    // far as the login fails there.
    std::vector<std::string> argv{KIV_CLI_PATH, "--port", "1", "view"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const kiv::test::ProgramRun run = kiv::test::run_program(argv);
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_NE(run.err.find(GetParam().error), std::string::npos) << run.err;
}

// A usage error ends with 2 and a failed login with 1, so the status alone tells whether the
// options were accepted. The listening address has to be numeric, so localhost is refused, and
// 70000 is past the largest port, 65535. One bad channel fails the whole option, even behind a
// valid one as in "0,-1".
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewUsage,
    testing::Values(UsageCase{"ListenNotAnAddress", {"--listen", "localhost:80"}, 2, "--listen takes HOST:PORT"},
                    UsageCase{"ListenPortTooLarge", {"--listen", "127.0.0.1:70000"}, 2, "--listen takes HOST:PORT"},
                    UsageCase{"LayoutFileMissing",
                              {"--layout", "/nonexistent/layout.json"},
                              2,
                              "/nonexistent/layout.json: cannot be read"},
                    UsageCase{"ChannelNameNotInLayout",
                              {"--channels", "pose,left"},
                              2,
                              "unknown channel 'left': give a channel number or a name of the layout: pose (0)"},
                    UsageCase{"NegativeChannel", {"--channels", "0,-1"}, 2, "unknown channel '-1'"},
                    UsageCase{"NoDevice", {}, 1, "cannot log in to 127.0.0.1:1"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

}  // namespace
