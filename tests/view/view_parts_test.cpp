// The viewer's parts without a device: what --listen accepts, what a
// channel emits for the frames of each kind of its layout (and for those
// that do not fit), its delivery delay and rates, the channel list a layout
// gives, the event feed's bound for a page that falls behind, and the
// checks each request passes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <kiv/layout_file.hpp>

#include "event_feed.h"
#include "hex_preview.h"
#include "http_guard.h"
#include "http_limits.h"
#include "live_channel.h"
#include "live_state.h"
#include "view_server.h"

using namespace kiv::cli::view;
using kiv::cli::json;

namespace {

TEST(JsonMediaType, IsMatchedWholeInAnyCaseWithOrWithoutParameters)
{
    const std::pair<const char*, bool> cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"APPLICATION/Json", true},
        {" application/json ;charset=utf-8", true},
        {"application/jsonp", false},
        {"application/json-patch+json", false},
        {"application/jso", false},
        {"text/json", false},
        {"", false},
    };
    for (const auto& [type, json] : cases) EXPECT_EQ(is_json_media_type(type), json) << type;
}

TEST(Loopback, IsAny127Address)
{
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true}, {"127.255.0.9", true}, {"0.0.0.0", false},
        {"10.0.0.1", false}, {"128.0.0.1", false},  {"localhost", false},
    };
    for (const auto& [host, loopback] : cases) EXPECT_EQ(is_loopback(host), loopback) << host;
}

struct GuardCase {
    const char* name;
    boost::beast::http::verb method;
    std::vector<std::pair<const char*, const char*>> headers;
    unsigned status;  // 0: let through
};

TEST(RequestGuard, RefusesWhatAnotherSiteCouldSend)
{
    using boost::beast::http::verb;
    const GuardCase cases[] = {
        {"OwnPage",
         verb::post,
         {{"Host", "127.0.0.1:80"}, {"Origin", "http://127.0.0.1:80"}, {"Content-Type", "application/json"}},
         0},
        {"NoOrigin", verb::get, {{"Host", "localhost:80"}}, 0},
        {"NoHost", verb::get, {}, 400},
        {"TwoHosts", verb::get, {{"Host", "127.0.0.1:80"}, {"Host", "127.0.0.1:80"}}, 400},
        {"NamedHost", verb::get, {{"Host", "device.example.test"}}, 403},
        {"OtherOrigin", verb::get, {{"Host", "127.0.0.1:80"}, {"Origin", "http://example.test"}}, 403},
        {"TwoOrigins",
         verb::get,
         {{"Host", "127.0.0.1:80"}, {"Origin", "http://127.0.0.1:80"}, {"Origin", "http://example.test"}},
         403},
        {"PostWithoutType", verb::post, {{"Host", "127.0.0.1:80"}}, 403},
        {"PostAsJsonp", verb::post, {{"Host", "127.0.0.1:80"}, {"Content-Type", "application/jsonp"}}, 403},
        {"TwoTypes",
         verb::post,
         {{"Host", "127.0.0.1:80"}, {"Content-Type", "application/json"}, {"Content-Type", "text/plain"}},
         403},
    };
    for (const GuardCase& c : cases) {
        HttpRequest request(c.method, "/", 11);
        for (const auto& [name, value] : c.headers) request.insert(name, value);
        const std::optional<Refusal> refusal = refuse_request(request);
        EXPECT_EQ(refusal ? refusal->status : 0u, c.status) << c.name << (refusal ? ": " + refusal->why : "");
    }
}

struct ListenCase {
    const char* text;
    bool ok;
    const char* host;
    int port;
};

TEST(ParseListen, TakesHostAndPortOrAPortAlone)
{
    const ListenCase cases[] = {
        {"127.0.0.1:8088", true, "127.0.0.1", 8088},
        {"0.0.0.0:0", true, "0.0.0.0", 0},
        {"9000", true, "127.0.0.1", 9000},
        {"localhost:80", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:-1", false, "", 0},
        {"127.0.0.1:80x", false, "", 0},
        {"::1:80", false, "", 0},
        {"", false, "", 0},
    };
    for (const ListenCase& c : cases) {
        std::string host = "unchanged";
        int port = -7;
        EXPECT_EQ(parse_listen(c.text, host, port), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

// A frame as the stream hands it over: the sequence, the device's time,
// the two channel fields, the payload, and when it arrived against when the
// device stamped it (both on the host's clocks).
struct CapturedFrame {
    uint32_t sequence = 0;
    uint32_t value2 = 0;
    uint32_t value3 = 0;
    std::vector<uint8_t> payload;
    double stamp_unix = 1'800'000'000.25;  // host_time_unix, seconds
    double delay_ms = 0.5;                 // received - host_time
};

// Keeps the layout and payload alive for the FrameView made of them.
class FrameFixture {
public:
    explicit FrameFixture(kiv::ChannelLayout layout) : layout_(std::move(layout)) {}

    kiv::FrameView view(const CapturedFrame& captured)
    {
        using namespace std::chrono;
        payload_ = captured.payload;
        kiv::FrameView frame;
        frame.channel = layout_.number;
        frame.header.value0 = captured.sequence;
        frame.header.value1 = 12.5;
        frame.header.value2 = captured.value2;
        frame.header.value3 = captured.value3;
        frame.header.length = static_cast<uint32_t>(payload_.size());
        frame.payload = payload_.data();
        frame.size = payload_.size();
        frame.host_time = steady_clock::time_point(seconds(1000));
        frame.received =
            frame.host_time + duration_cast<steady_clock::duration>(duration<double, std::milli>(captured.delay_ms));
        frame.host_time_unix =
            system_clock::time_point(duration_cast<system_clock::duration>(duration<double>(captured.stamp_unix)));
        frame.layout = &layout_;
        return frame;
    }
    const kiv::ChannelLayout& layout() const { return layout_; }

private:
    kiv::ChannelLayout layout_;
    std::vector<uint8_t> payload_;
};

std::vector<uint8_t> floats_le(std::initializer_list<float> values)
{
    std::vector<uint8_t> out;
    for (float v : values) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    return out;
}

CapturedFrame pose_frame(uint32_t sequence) { return {sequence, 2, 0, floats_le({1.5f, -2.0f, 0.25f, 1, 0, 0, 0})}; }

const kiv::Layout kDocumented = kiv::Layout::documented();

// A frame that fits the channel: a pose, one IMU sample, a 1 x 2 image.
CapturedFrame fitting_frame(const kiv::ChannelLayout& layout)
{
    switch (layout.kind) {
    case kiv::ChannelKind::Pose: return pose_frame(2);
    case kiv::ChannelKind::Imu: return {2, 1, 24, floats_le({1, 2, 3, 4, 5, 6})};
    case kiv::ChannelKind::Image: return {2, 1, 2, std::vector<uint8_t>(2 * layout.pixel_format.bytes_per_pixel(), 1)};
    case kiv::ChannelKind::Raw: break;
    }
    return {2, 0, 0, {1, 2, 3}};
}

// The rows with their first column, the time, set to `stamp` where it is
// that within a microsecond (the clocks' ticks do not hold every double).
json stamped(json rows, double stamp)
{
    for (json& row : rows)
        if (std::abs(row[0].get<double>() - stamp) < 1e-6) row[0] = stamp;
    return rows;
}

struct KindCase {
    const char* name;
    int channel;  // of the documented layout
    CapturedFrame frame;
    json layout;  // what the page is told the channel carries
    json poses;   // the rows of the tick, null for none
    json imu;
    json image;
};

// What the page gets for one frame of each of the documented device's
// channels: its layout by name, and the contents decoded, pose and IMU rows
// stamped with the frame's host_time rather than its arrival.
TEST(LiveChannel, EmitsEachKindOfTheDocumentedLayoutDecoded)
{
    const std::vector<uint8_t> depth{0x10, 0x27, 0xe8, 0x03, 0x00, 0x00, 0xff, 0xff, 0x01, 0x00, 0x02, 0x00};
    const KindCase cases[] = {
        {"pose",
         0,
         pose_frame(7),
         {{"number", 0}, {"name", "pose"}, {"kind", "pose"}},
         // time, position, orientation w x y z, device time, tracking state, run
         json::array({json::array({1'800'000'000.25, 1.5, -2.0, 0.25, 1.0, 0.0, 0.0, 0.0, 12.5, 2.0, 0.0})}),
         json::array(),
         nullptr},
        {"imu",
         1,
         {8, 2, 24, floats_le({0.1f, 0.2f, 9.5f, 0.01f, 0, 0.25f, 1, 2, 3, 4, 5, 6})},
         {{"number", 1}, {"name", "imu"}, {"kind", "imu"}},
         json::array(),
         json::array({json::array({1'800'000'000.25, 0.1f, 0.2f, 9.5f, 0.01f, 0.0, 0.25}),
                      json::array({1'800'000'000.25, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0})}),
         nullptr},
        {"grey",
         2,
         {9, 4, 3, std::vector<uint8_t>(12, 200)},
         {{"number", 2},
          {"name", "grey"},
          {"kind", "image"},
          {"pixel_format", "mono8"},
          {"unit", nullptr},
          {"size", nullptr}},
         json::array(),
         json::array(),
         {{"number", 1}, {"sequence", 9}, {"width", 4}, {"height", 3}, {"bytes_per_pixel", 1}}},
        {"depth",
         3,
         {10, 3, 2, depth},
         {{"number", 3},
          {"name", "depth"},
          {"kind", "image"},
          {"pixel_format", "mono16"},
          {"unit", "mm"},
          {"size", nullptr}},
         json::array(),
         json::array(),
         {{"number", 1}, {"sequence", 10}, {"width", 3}, {"height", 2}, {"bytes_per_pixel", 2}}},
        {"amplitude",
         4,
         {11, 2, 3, depth},
         {{"number", 4},
          {"name", "amplitude"},
          {"kind", "image"},
          {"pixel_format", "mono16"},
          {"unit", nullptr},
          {"size", nullptr}},
         json::array(),
         json::array(),
         {{"number", 1}, {"sequence", 11}, {"width", 2}, {"height", 3}, {"bytes_per_pixel", 2}}},
    };
    for (const KindCase& c : cases) {
        FrameFixture fixture(kDocumented.channel(c.channel));
        LiveChannel channel(fixture.layout());
        const CapturedFrame captured = c.frame;
        channel.add_frame(fixture.view(captured), 5000);
        const json out = channel.tick(5000);
        EXPECT_EQ(out["channel"], c.channel) << c.name;
        EXPECT_EQ(out["layout"], c.layout) << c.name;
        EXPECT_EQ(stamped(out["poses"], captured.stamp_unix), c.poses) << c.name;
        EXPECT_EQ(stamped(out["imu"], captured.stamp_unix), c.imu) << c.name;
        EXPECT_EQ(out["image"], c.image) << c.name;
        EXPECT_TRUE(out["fits_layout"]) << c.name;
        EXPECT_EQ(out["undecodable"], 0) << c.name;
        EXPECT_TRUE(out["preview"].is_null()) << c.name;
        EXPECT_EQ(out["header"]["value0"], captured.sequence) << c.name;
        if (c.image.is_null()) continue;
        ImageCopy copy;
        ASSERT_TRUE(channel.image(copy)) << c.name;
        EXPECT_EQ(copy.pixels, captured.payload) << c.name;
    }
}

struct MisfitCase {
    const char* name;
    int channel;
    CapturedFrame frame;
    const char* misfit;
};

// Frames that do not fit their layout are counted and said why, their
// first bytes shown; the last picture that fitted stays.
TEST(LiveChannel, CountsFramesThatDoNotFitTheLayoutAndSaysWhy)
{
    const MisfitCase cases[] = {
        {"ShortPose", 0, {1, 2, 0, floats_le({1, 2, 3, 4, 5, 6})}, "channel 0 (pose): expected 28 bytes"},
        {"PoseState", 0, {1, 9, 0, floats_le({1, 2, 3, 4, 5, 6, 7})}, "tracking state 9"},
        {"ImuCount", 1, {1, 2, 24, floats_le({1, 2, 3, 4, 5, 6})}, "channel 1 (imu): expected 48 bytes"},
        {"GreySize", 2, {1, 4, 4, std::vector<uint8_t>(12, 9)}, "channel 2 (grey): expected 16 bytes (4x4 mono8)"},
        {"DepthOdd", 3, {1, 3, 1, std::vector<uint8_t>(3, 9)}, "expected 6 bytes (3x1 mono16), got 3"},
    };
    for (const MisfitCase& c : cases) {
        FrameFixture fixture(kDocumented.channel(c.channel));
        LiveChannel channel(fixture.layout());
        const CapturedFrame fitting = fitting_frame(fixture.layout());
        channel.add_frame(fixture.view(fitting), 1000);
        channel.add_frame(fixture.view(c.frame), 2000);
        channel.add_frame(fixture.view(c.frame), 2010);
        json out = channel.tick(2100);
        EXPECT_EQ(out["undecodable"], 2) << c.name;
        EXPECT_FALSE(out["fits_layout"]) << c.name;
        EXPECT_NE(out["misfit"].get<std::string>().find(c.misfit), std::string::npos)
            << c.name << ": " << out["misfit"];
        EXPECT_EQ(out["preview"], hex_preview(c.frame.payload.data(), c.frame.payload.size())) << c.name;
        EXPECT_EQ(out["poses"].size() + out["imu"].size(), c.channel < 2 ? 1u : 0u) << c.name;  // the fitting one
        if (fixture.layout().kind == kiv::ChannelKind::Image) {
            EXPECT_EQ(out["image"]["sequence"], fitting.sequence) << c.name;  // the last that fitted stays
        }

        // A frame that fits again clears the flag, not the count; a stream
        // opened again counts afresh.
        channel.add_frame(fixture.view(fitting), 3000);
        out = channel.tick(3100);
        EXPECT_TRUE(out["fits_layout"]) << c.name;
        EXPECT_TRUE(out["preview"].is_null()) << c.name;
        EXPECT_EQ(out["undecodable"], 2) << c.name;
        channel.restart();
        EXPECT_EQ(channel.tick(3200)["undecodable"], 0) << c.name;
    }
}

TEST(LiveChannel, ARawChannelShowsItsBytesAndCountsNothingUndecodable)
{
    FrameFixture fixture(kDocumented.channel(9));
    LiveChannel channel(fixture.layout());
    std::vector<uint8_t> bytes(100);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    channel.add_frame(fixture.view({1, 0, 0, bytes}), 1000);
    const json out = channel.tick(1000);
    EXPECT_EQ(out["layout"], (json{{"number", 9}, {"name", "9"}, {"kind", "raw"}}));
    EXPECT_EQ(out["undecodable"], 0);
    EXPECT_TRUE(out["misfit"].is_null());
    const std::string preview = out["preview"];
    EXPECT_EQ(preview.size(), 64u * 3 - 1);
    EXPECT_EQ(preview.substr(0, 11), "00 01 02 03");
    EXPECT_EQ(preview.substr(preview.size() - 2), "3f");
}

// The delay is received - host_time of the frames of the last second
// before the tick, whatever the frames' own stamps.
TEST(LiveChannel, DelayIsTheMedianAndMaximumOfTheLastSecond)
{
    FrameFixture fixture(kDocumented.channel(0));
    LiveChannel channel(fixture.layout());
    EXPECT_TRUE(channel.tick(900)["delay"].is_null());
    CapturedFrame frame = pose_frame(0);
    frame.delay_ms = 50;  // before the window
    channel.add_frame(fixture.view(frame), 1000);
    for (int i = 0; i < 5; ++i) {
        frame.delay_ms = 0.25 * (i + 1);
        channel.add_frame(fixture.view(frame), 1500 + i);
    }
    const json delay = channel.tick(2000)["delay"];
    EXPECT_DOUBLE_EQ(delay["p50_ms"].get<double>(), 0.75);
    EXPECT_DOUBLE_EQ(delay["max_ms"].get<double>(), 1.25);
    EXPECT_EQ(delay["frames"], 5);
    EXPECT_EQ(channel.snapshot()["delay"], delay);  // a page that opens sees the last tick's
    EXPECT_TRUE(channel.tick(2600)["delay"].is_null());
}

TEST(LiveChannel, RatesCountTheFramesOfEachTickPeriod)
{
    FrameFixture fixture(kDocumented.channel(0));
    LiveChannel channel(fixture.layout());
    channel.tick(1000);  // the first tick only starts a period
    for (uint32_t i = 0; i < 50; ++i) channel.add_frame(fixture.view(pose_frame(i)), 1000 + 10 * i);
    json figures = channel.tick(1500);
    EXPECT_DOUBLE_EQ(figures["fps"].get<double>(), 100.0);
    EXPECT_DOUBLE_EQ(figures["mbps"].get<double>(), 50 * 28 / 1e6 / 0.5);
    EXPECT_EQ(figures["poses"].size(), 50u);
    EXPECT_EQ(figures["header"]["value0"], 49);
    EXPECT_EQ(channel.tick(2000)["poses"].size(), 0u);  // samples go out once
    EXPECT_EQ(channel.snapshot()["history"].size(), 2u);
    EXPECT_EQ(channel.snapshot()["trajectory"].size(), 50u);

    // A stream opened again starts its sequence afresh: no gap for that.
    channel.restart();
    for (const uint32_t sequence : {0u, 1u, 3u}) channel.add_frame(fixture.view(pose_frame(sequence)), 2100 + sequence);
    figures = channel.tick(2500);
    EXPECT_EQ(figures["frames"], 3);
    EXPECT_EQ(figures["gaps"], 1);
    const json trajectory = channel.snapshot()["trajectory"];
    ASSERT_EQ(trajectory.size(), 53u);
    // The poses after the restart are of a new run, so the page breaks the
    // trajectory there (the device may have rebooted in between).
    EXPECT_EQ(trajectory[49][10], 0);
    EXPECT_EQ(trajectory[50][10], 1);
    EXPECT_EQ(figures["poses"][0][10], 1);
}

// A page that opens gets the whole trajectory in its first event, which
// an event stream must take at once: a full one, of values with the most
// digits a float has, stays well under the backlog that drops a stream.
TEST(LiveChannel, AFullTrajectoryFitsTheFirstEventOfAStream)
{
    FrameFixture fixture(kDocumented.channel(0));
    LiveChannel channel(fixture.layout());
    for (uint32_t i = 0; i < LiveChannel::kTrajectoryLimit + 10; ++i) {
        const float f = -1.2345678f - static_cast<float>(i) * 1.1e-3f;
        CapturedFrame frame{i, 2, 0, floats_le({f, f, f, 0.70710677f, -0.123456789f, f / 3, 0.70710677f})};
        frame.stamp_unix += i * 0.01;
        channel.add_frame(fixture.view(frame), 1000 + i);
    }
    const json snapshot = channel.snapshot();
    EXPECT_EQ(snapshot["trajectory"].size(), LiveChannel::kTrajectoryLimit);
    EXPECT_FLOAT_EQ(snapshot["trajectory"][0][4].get<double>(), 0.70710677f);
    EXPECT_LT(snapshot.dump().size(), HttpLimits{}.stream_backlog_bytes * 3 / 4);
}

TEST(LiveChannel, ImagesAreCopiedAtMostEveryInterval)
{
    FrameFixture fixture(kDocumented.channel(2));
    LiveChannel channel(fixture.layout());
    const std::vector<uint8_t> pixels(4 * 3, 9);
    channel.add_frame(fixture.view({5, 4, 3, pixels}), 1000);
    channel.add_frame(fixture.view({6, 4, 3, pixels}), 1000 + LiveChannel::kImageInterval - 1);
    ImageCopy copy;
    ASSERT_TRUE(channel.image(copy));
    EXPECT_EQ(copy.sequence, 5u);
    EXPECT_EQ(copy.number, 1u);
    channel.add_frame(fixture.view({7, 4, 3, pixels}), 1000 + LiveChannel::kImageInterval);
    ASSERT_TRUE(channel.image(copy));
    EXPECT_EQ(copy.sequence, 7u);
    EXPECT_EQ(copy.number, 2u);
}

// A layout file that names the channels otherwise (and declares a fixed
// size) reaches the page's channel list; viewed channels it lacks are raw.
TEST(LiveState, ChannelListComesFromTheLayout)
{
    const kiv::Result<kiv::Layout> layout = kiv::read_layout(R"({"channels": [
        {"number": 0, "name": "body", "kind": "pose"},
        {"number": 5, "name": "left", "kind": "image", "pixel_format": "mono8", "size": [8, 2]},
        {"number": 6, "name": "range", "kind": "image", "pixel_format": "mono16", "unit": "mm"}]})");
    ASSERT_TRUE(layout) << layout.error().message();
    EventFeed feed;
    LiveState live(feed, "127.0.0.1:1", *layout, {0, 5, 6, 2});
    const json snapshot = live.snapshot();
    std::vector<json> layouts;
    for (const json& channel : snapshot["channels"]) layouts.push_back(channel["layout"]);
    EXPECT_EQ(layouts, (std::vector<json>{
                           {{"number", 0}, {"name", "body"}, {"kind", "pose"}},
                           {{"number", 2}, {"name", "2"}, {"kind", "raw"}},
                           {{"number", 5},
                            {"name", "left"},
                            {"kind", "image"},
                            {"pixel_format", "mono8"},
                            {"unit", nullptr},
                            {"size", {8, 2}}},
                           {{"number", 6},
                            {"name", "range"},
                            {"kind", "image"},
                            {"pixel_format", "mono16"},
                            {"unit", "mm"},
                            {"size", nullptr}},
                       }));

    // The fixed size decodes a frame whose header says nothing of it.
    FrameFixture fixture(layout->channel(5));
    live.on_frame(fixture.view({3, 0, 0, std::vector<uint8_t>(16, 4)}));
    ASSERT_NE(live.channel(5), nullptr);
    ImageCopy copy;
    ASSERT_TRUE(live.channel(5)->image(copy));
    EXPECT_EQ(copy.width, 8u);
    EXPECT_EQ(copy.height, 2u);
}

// The hardware status read again goes out alone as a "status" event and
// replaces the one a page that opens later starts from; the rest of the
// device's reading stays.
TEST(LiveState, HardwareStatusReadAgainGoesOutAndIntoTheSnapshot)
{
    EventFeed feed;
    LiveState live(feed, "127.0.0.1:1", kDocumented, {0});
    live.set_device({{"time", 1000}, {"hardware_status", {{"uptime", 1.5}}}, {"settings", {{"osd", {{"x", 3}}}}}});
    auto page = feed.listen();
    live.set_hardware_status({{"time", 6000}, {"hardware_status", {{"uptime", 6.5}}}});
    std::string event;
    ASSERT_TRUE(page->next(event, std::chrono::milliseconds(0)));
    EXPECT_EQ(event, "event: status\ndata: {\"time\":6000,\"hardware_status\":{\"uptime\":6.5}}\n\n");
    const json device = live.snapshot()["device"];
    EXPECT_EQ(device["time"], 6000);
    EXPECT_EQ(device["hardware_status"]["uptime"], 6.5);
    EXPECT_EQ(device["settings"]["osd"]["x"], 3);
}

TEST(EventFeed, APageThatFallsBehindLosesItsOldestEventsAndCountsThem)
{
    EventFeed feed;
    auto slow = feed.listen();
    for (size_t i = 0; i < EventFeed::kQueueLimit + 3; ++i) feed.publish("n", std::to_string(i));
    EXPECT_EQ(slow->dropped(), 3u);
    std::string event;
    ASSERT_TRUE(slow->next(event, std::chrono::milliseconds(0)));
    EXPECT_EQ(event, "event: n\ndata: 3\n\n");

    auto late = feed.listen();  // sees only what comes after it
    feed.publish("m", "{}");
    ASSERT_TRUE(late->next(event, std::chrono::milliseconds(0)));
    EXPECT_EQ(event, "event: m\ndata: {}\n\n");
    feed.leave(late);
    EXPECT_EQ(feed.listeners(), 1u);

    feed.close();
    auto after_close = feed.listen();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(after_close->next(event, std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
