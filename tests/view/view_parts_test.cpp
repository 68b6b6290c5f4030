// The viewer's parts without a device: what --listen and --layout accept,
// how frames of each layout are taken apart, the rates of a channel, and
// the event feed's bound for a page that falls behind, and the checks each
// request passes.
#include <gtest/gtest.h>

#include <cstring>

#include "channel_layout.h"
#include "event_feed.h"
#include "http_guard.h"
#include "live_channel.h"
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

struct LayoutCase {
    const char* text;
    bool ok;
    int32_t channel;
    const char* name;  // layout_name() of what was parsed
};

TEST(ParseLayoutOption, ReadsChannelKindAndSize)
{
    const LayoutCase cases[] = {
        {"0=pose", true, 0, "pose"},
        {"1=imu", true, 1, "imu"},
        {"2=grey", true, 2, "grey"},
        {"7=grey:320x200", true, 7, "grey:320x200"},
        {"3=tof:240x180", true, 3, "tof:240x180"},
        {"12=raw", true, 12, "raw"},
        {"2=grey:0x10", false, 0, ""},
        {"2=grey:10x", false, 0, ""},
        {"2=grey:10x10x3", false, 0, ""},
        {"2=grey:70000x1", false, 0, ""},
        {"0=imu:4x4", false, 0, ""},
        {"-1=pose", false, 0, ""},
        {"x=pose", false, 0, ""},
        {"pose", false, 0, ""},
        {"2=", false, 0, ""},
        {"2=depth", false, 0, ""},
    };
    for (const LayoutCase& c : cases) {
        int32_t channel = -5;
        ChannelLayout layout;
        std::string error;
        EXPECT_EQ(parse_layout_option(c.text, channel, layout, error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(channel, c.channel) << c.text;
        EXPECT_EQ(layout_name(layout), c.name) << c.text;
    }
}

net_kiv_frame_info frame_info(uint32_t sequence, uint32_t value2, uint32_t value3, uint32_t length)
{
    net_kiv_frame_info info{};
    info.value0 = sequence;
    info.value2 = value2;
    info.value3 = value3;
    info.length = length;
    return info;
}

std::vector<unsigned char> floats_le(std::initializer_list<float> values)
{
    std::vector<unsigned char> out;
    for (float v : values) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(bits >> (8 * i)));
    }
    return out;
}

TEST(ImageShape, TakesTheSizeFromTheHeaderUnlessDeclaredAndMustMatchTheLength)
{
    ImageShape shape;
    EXPECT_TRUE(image_shape({ChannelLayout::Kind::Grey}, frame_info(0, 640, 400, 640 * 400), shape));
    EXPECT_EQ(shape.width, 640u);
    EXPECT_EQ(shape.bytes_per_pixel, 1u);
    EXPECT_TRUE(image_shape({ChannelLayout::Kind::Tof, 24, 18}, frame_info(0, 0, 0, 24 * 18 * 2), shape));
    EXPECT_EQ(shape.height, 18u);
    EXPECT_EQ(shape.bytes_per_pixel, 2u);
    EXPECT_FALSE(image_shape({ChannelLayout::Kind::Tof}, frame_info(0, 24, 18, 24 * 18), shape));  // one byte a pixel
    EXPECT_FALSE(image_shape({ChannelLayout::Kind::Grey}, frame_info(0, 0, 0, 0), shape));
    // The product of two header fields must not wrap around into a match.
    EXPECT_FALSE(image_shape({ChannelLayout::Kind::Grey}, frame_info(0, 65536, 65536, 0), shape));
    EXPECT_FALSE(image_shape({ChannelLayout::Kind::Pose}, frame_info(0, 1, 28, 28), shape));
}

TEST(DecodePayload, PoseAndImuAreLittleEndianFloats)
{
    const auto pose = floats_le({1.5f, -2.0f, 0.25f, 1, 0, 0, 0});
    float out[7];
    ASSERT_TRUE(decode_pose(pose.data(), static_cast<uint32_t>(pose.size()), out));
    EXPECT_EQ(out[0], 1.5f);
    EXPECT_EQ(out[1], -2.0f);
    EXPECT_EQ(out[3], 1.0f);
    EXPECT_FALSE(decode_pose(pose.data(), 27, out));

    auto imu = floats_le({0.1f, 0.2f, 9.81f, 0.01f, 0, 0.2f, 1, 2, 3, 4, 5, 6});
    const auto samples = decode_imu(imu.data(), static_cast<uint32_t>(imu.size()));
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0][2], 9.81f);
    EXPECT_EQ(samples[1][5], 6.0f);
    EXPECT_TRUE(decode_imu(imu.data(), 30).empty());
}

TEST(LiveChannel, RatesCountTheFramesOfEachTickPeriod)
{
    LiveChannel channel(0, {ChannelLayout::Kind::Pose});
    const auto payload = floats_le({1, 2, 3, 1, 0, 0, 0});
    channel.tick(1000);  // the first tick only starts a period
    for (uint32_t i = 0; i < 50; ++i) channel.add_frame(frame_info(i, 2, 0, 28), payload.data(), 1000 + 10 * i);
    json figures = channel.tick(1500);
    EXPECT_DOUBLE_EQ(figures["fps"].get<double>(), 100.0);
    EXPECT_DOUBLE_EQ(figures["mbps"].get<double>(), 50 * 28 / 1e6 / 0.5);
    EXPECT_EQ(figures["poses"].size(), 50u);
    EXPECT_EQ(figures["poses"][0][1], 1.0);
    EXPECT_EQ(figures["header"]["value0"], 49);
    EXPECT_EQ(channel.tick(2000)["poses"].size(), 0u);  // samples go out once
    EXPECT_EQ(channel.snapshot()["history"].size(), 2u);
    EXPECT_EQ(channel.snapshot()["trajectory"].size(), 50u);

    // A stream opened again starts its sequence afresh: no gap for that.
    channel.restart();
    channel.add_frame(frame_info(0, 2, 0, 28), payload.data(), 2100);
    channel.add_frame(frame_info(1, 2, 0, 28), payload.data(), 2110);
    channel.add_frame(frame_info(3, 2, 0, 28), payload.data(), 2120);
    figures = channel.tick(2500);
    EXPECT_EQ(figures["frames"], 3);
    EXPECT_EQ(figures["gaps"], 1);
    EXPECT_EQ(channel.snapshot()["trajectory"].size(), 53u);
}

TEST(LiveChannel, ImagesAreCopiedAtMostEveryIntervalAndMisfitsShowTheirBytes)
{
    LiveChannel channel(2, {ChannelLayout::Kind::Grey});
    std::vector<unsigned char> pixels(4 * 3, 9);
    channel.add_frame(frame_info(5, 4, 3, 12), pixels.data(), 1000);
    channel.add_frame(frame_info(6, 4, 3, 12), pixels.data(), 1000 + LiveChannel::kImageInterval - 1);
    ImageCopy copy;
    ASSERT_TRUE(channel.image(copy));
    EXPECT_EQ(copy.sequence, 5u);
    EXPECT_EQ(copy.number, 1u);
    EXPECT_EQ(copy.pixels, pixels);
    channel.add_frame(frame_info(7, 4, 3, 12), pixels.data(), 1000 + LiveChannel::kImageInterval);
    ASSERT_TRUE(channel.image(copy));
    EXPECT_EQ(copy.sequence, 7u);

    channel.add_frame(frame_info(8, 4, 4, 12), pixels.data(), 2000);
    const json figures = channel.tick(2000);
    EXPECT_FALSE(figures["fits_layout"]);
    EXPECT_EQ(figures["preview"], "09 09 09 09 09 09 09 09 09 09 09 09");
    EXPECT_EQ(figures["image"]["sequence"], 7);  // the last picture that fitted stays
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
