// kiv bridge against kiv-sim, as its clients see it: the upgrade and what it
// refuses, the protocol's greeting and subscriptions, the device's streams
// open only while subscribed, a slow client, a reboot, a recording, and the
// published protocol client decoding every topic.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "raw_client.h"
#include "recording/reader.h"
#include "run_program.h"
#include "sim_process.h"
#include "view_process.h"
#include "ws_client.h"

namespace kiv::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The documented device's topics, with kiv-sim's calibration beside the images.
const std::vector<std::string> kDocumentedTopics{"/kiv/channel/0",
                                                 "/kiv/channel/1",
                                                 "/kiv/channel/2",
                                                 "/kiv/channel/3",
                                                 "/kiv/channel/4",
                                                 "/kiv/pose",
                                                 "/kiv/imu",
                                                 "/kiv/grey/image_raw",
                                                 "/kiv/grey/camera_info",
                                                 "/kiv/depth/image_raw",
                                                 "/kiv/depth/camera_info",
                                                 "/kiv/amplitude/image_raw",
                                                 "/kiv/amplitude/camera_info",
                                                 "/tf_static"};

// Gives each test its own simulated device and, once start() is called, a bridge connected to it.
// The bridge is not started by the fixture itself, so that a test can pass options or run the
// program in another way. It is declared after the simulator and therefore destroyed before it,
// while the device is still there.
class BridgeServe : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& extra = {})
    {
        ASSERT_TRUE(sim.ok()) << sim.error();
        // The simulator's port is known only once it runs, so it must be up before the bridge is
        // started with it.
        bridge = std::make_unique<ViewProcess>(sim.command_port(), extra, "bridge", true);
        ASSERT_TRUE(bridge->ok()) << bridge->first_line() << bridge->errors();
    }
    // A client past the greeting, with the advertised channels.
    std::unique_ptr<WsClient> connect(json* advertised = nullptr)
    {
        // The greeting is read in the order it is sent. read_op drops the messages it passes over,
        // so asking for "advertise" first would lose "serverInfo". The checks are EXPECT because
        // gtest's ASSERT cannot be used in a function that returns a value.
        auto client = std::make_unique<WsClient>(bridge->port());
        EXPECT_TRUE(client->ok()) << client->error();
        EXPECT_FALSE(client->read_op("serverInfo").is_null());
        json advertise = client->read_op("advertise");
        EXPECT_FALSE(advertise.is_null());
        // Channel ids are looked up in this message, so a test that subscribes asks for it; the
        // others pass nothing.
        if (advertised) *advertised = advertise;
        return client;
    }

    SimProcess sim;
    std::unique_ptr<ViewProcess> bridge;
};

// Waits until kiv-sim serves `count` stream connections; false when it did not within 30 s.
bool wait_for_stream_sessions(const SimProcess& sim, int count)
{
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        // When the simulator's answer lacks the field, the default of -1 keeps it from being
        // mistaken for a count of 0, which one test waits for.
        const json status = sim.control({{"cmd", "status"}});
        if (status.value("/status/sessions/stream"_json_pointer, -1) == count) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Writes the upgrade by hand, so that a test can spoil one part of it and see the raw HTTP answer.
// Each line in extra_headers must bring its own line end, because the blank line that closes the
// head follows directly.
std::string upgrade_request(int port, const std::string& extra_headers, bool offer_subprotocol = true)
{
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n" +
           (offer_subprotocol ? "Sec-WebSocket-Protocol: foxglove.websocket.v1\r\n" : "") + extra_headers + "\r\n";
}

TEST_F(BridgeServe, UpgradesOnlyClientsThatKivViewWouldServeAndThatSpeakTheProtocol)
{
    // Allows one foreign origin, which the cases below use both properly and twice over.
    start({"--allow-origin", "http://127.0.0.1:8080"});
    const int port = bridge->port();
    // Beside the requests that are served, most rows spoil one thing in an otherwise good upgrade.
    // A host name is refused even without an Origin header, and an allowed origin is refused when
    // it is given twice. The padding of 9000 letters alone exceeds the 8192 bytes of the limit. A
    // client that sends no origin is served, since only browsers are bound to send one.
    const struct {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"plain HTTP", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 426},
        {"a host name",
         "GET / HTTP/1.1\r\nHost: bridge.example\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Protocol: foxglove.websocket.v1\r\n\r\n",
         403},
        {"another site's page", upgrade_request(port, "Origin: http://evil.example\r\n"), 403},
        {"two origins", upgrade_request(port, "Origin: http://127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080\r\n"),
         403},
        {"no subprotocol", upgrade_request(port, "", false), 400},
        {"an allowed origin", upgrade_request(port, "Origin: http://127.0.0.1:8080\r\n"), 101},
        {"its own origin", upgrade_request(port, "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n"), 101},
        {"no origin (not a browser)", upgrade_request(port, ""), 101},
        {"a header past 8 KiB", upgrade_request(port, "X-Padding: " + std::string(9000, 'a') + "\r\n"), 431},
    };
    for (const auto& c : cases) {
        // Each case has a connection of its own, so the answer to one request cannot be read as
        // the answer to the next.
        RawClient client(port);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(c.request));
        EXPECT_EQ(client.read_status(10s), c.status) << c.what << ": " << client.received();
        if (c.status == 101) {
            // An accepted upgrade must name the subprotocol it chose, which is how the client
            // learns that its offer was taken.
            EXPECT_NE(client.received().find("Sec-WebSocket-Protocol: foxglove.websocket.v1"), std::string::npos)
                << c.what;
        }
    }
}

TEST_F(BridgeServe, ServesAtMostItsClientsAtOnce)
{
    start();
    std::vector<std::unique_ptr<WsClient>> clients;
    // The clients are kept in the vector because dropping one would close its connection.
    // connect() returns after the greeting, so all 32 are known to the server before the next one
    // tries.
    for (int i = 0; i < 32; ++i) clients.push_back(connect());
    RawClient refused(bridge->port());
    ASSERT_TRUE(refused.send(upgrade_request(bridge->port(), "")));
    // The refusal comes as an HTTP status instead of the upgrade, so a raw client is used to read
    // it.
    EXPECT_EQ(refused.read_status(10s), 503) << refused.received();
    // One leaves; the server sees it go, and a new client is taken.
    clients.pop_back();
    // The server learns of the departure in its own time, so a few more refusals are normal. The
    // loop asks again until it is let in, and 30 s without success is a failure.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        RawClient again(bridge->port());
        ASSERT_TRUE(again.send(upgrade_request(bridge->port(), "")));
        const int status = again.read_status(10s);
        if (status == 101) break;
        // While the place is still taken, 503 is the one acceptable refusal; any other status ends
        // the test at once.
        ASSERT_EQ(status, 503);
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the departed client was never forgotten";
        std::this_thread::sleep_for(10ms);
    }
}

TEST_F(BridgeServe, AdvertisesEveryTopicAndStreamsAChannelOnlyWhileSomeoneSubscribes)
{
    start();
    // Connects without the helper, because the greeting itself is checked here.
    auto client = std::make_unique<WsClient>(bridge->port());
    ASSERT_TRUE(client->ok()) << client->error();
    EXPECT_EQ(client->subprotocol(), "foxglove.websocket.v1");
    const json info = client->read_op("serverInfo");
    EXPECT_EQ(info["name"], "kiv bridge");
    EXPECT_EQ(info["metadata"]["device"], "127.0.0.1:" + std::to_string(sim.command_port()));
    const json advertise = client->read_op("advertise");
    std::vector<std::string> topics;
    for (const json& channel : advertise["channels"]) topics.push_back(channel["topic"]);
    // The comparison covers the order too: raw topics first, then the typed ones, and the static
    // transforms at the end.
    EXPECT_EQ(topics, kDocumentedTopics);
    // Logged in and serving, the bridge has asked for no stream yet.
    EXPECT_EQ(sim.counter("/streams/0/connections"), 0u);

    // The 1 is a number the client picks for its subscription; the channel's id comes from the
    // advertisement. Data messages carry the first, not the second.
    client->subscribe(1, channel_id(advertise, "/kiv/pose"));
    const std::optional<WsMessage> pose = client->read_data(1);
    ASSERT_TRUE(pose);
    // The same opcode that message_header puts in the first byte of a data message.
    EXPECT_EQ(pose->opcode(), 1);
    const auto now_ns = uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    // The timestamp must be nanoseconds of the system clock, near the present: at most 1 s ahead
    // and 10 s behind. Milliseconds, or a count from the device's start, would fall far outside
    // this window.
    EXPECT_LT(pose->timestamp(), now_ns + 1'000'000'000ull);
    EXPECT_GT(pose->timestamp(), now_ns - 10'000'000'000ull);
    EXPECT_EQ(sim.counter("/streams/0/connections"), 1u);
    // Only the stream behind the pose topic was opened; the IMU's stays untouched until someone
    // subscribes to it.
    EXPECT_EQ(sim.counter("/streams/1/connections"), 0u);

    // Messages go out in order: once the IMU subscription's first message
    // has come, no pose message can follow the unsubscribe before it.
    client->unsubscribe(1);
    client->subscribe(2, channel_id(advertise, "/kiv/imu"));
    ASSERT_TRUE(client->read_data(2));
    // read() is used here instead of read_data(2), which would pass silently over a stray pose
    // message, the very thing being looked for. Text messages may come in between and are let
    // through.
    for (int i = 0; i < 20; ++i) {
        const std::optional<WsMessage> message = client->read();
        ASSERT_TRUE(message);
        if (!message->text) {
            EXPECT_EQ(message->subscription(), 2u);
        }
    }
    // The pose stream closes with its last subscriber (the IMU stream is
    // the one left); a new subscriber opens it again.
    EXPECT_TRUE(wait_for_stream_sessions(sim, 1));
    // The raw topic and the pose topic are fed by the same device stream, so a subscription to
    // either opens it.
    client->subscribe(3, channel_id(advertise, "/kiv/channel/0"));
    ASSERT_TRUE(client->read_data(3));
    // The counter adds up connections over the simulator's life: one for the first subscription
    // and one for this, with the closing in between.
    EXPECT_EQ(sim.counter("/streams/0/connections"), 2u);
}

TEST_F(BridgeServe, HowEverFastClientsComeAndGoTheStreamEndsAsTheLastOneAsked)
{
    start();
    json advertise;
    auto client = connect(&advertise);
    const uint32_t pose = channel_id(advertise, "/kiv/pose");
    // The requests are sent without waiting for any effect, so opening and closing the stream
    // overlap with new requests. What counts in the end is the last state asked for, not how many
    // changes led to it.
    for (uint32_t id = 1; id <= 500; ++id) {
        client->subscribe(id, pose);
        client->unsubscribe(id);
    }
    // After 500 pairs that cancel out, this subscription stays. Its number lies outside the range
    // used above, so data carrying it cannot be a leftover.
    client->subscribe(1000, pose);
    ASSERT_TRUE(client->read_data(1000, 30s));
    // Exactly one session must remain: none would mean that a late close won, two that an earlier
    // opening was left behind.
    EXPECT_TRUE(wait_for_stream_sessions(sim, 1));
    // Gone with its client, the last subscriber closes the stream; a new one opens it again.
    client.reset();
    EXPECT_TRUE(wait_for_stream_sessions(sim, 0));
    auto next = connect();
    // The channel id from the first client's greeting is used again: ids belong to the bridge, not
    // to one connection.
    next->subscribe(1, pose);
    ASSERT_TRUE(next->read_data(1, 30s));
    EXPECT_TRUE(wait_for_stream_sessions(sim, 1));
}

TEST_F(BridgeServe, AnswersEveryMistakeWithAStatusAndKeepsServing)
{
    start();
    json advertise;
    auto client = connect(&advertise);
    const uint32_t pose = channel_id(advertise, "/kiv/pose");
    // All the rows run over one connection, in this order, so each one also proves that the
    // mistake before it did not end the service. In the protocol, level 1 is a warning and level 2
    // an error. The last row leaves subscription 5 in place for the check at the end.
    const struct {
        std::function<void()> send;
        int level;
        const char* says;
    } cases[] = {
        {[&] { client->subscribe(1, 999); }, 2, "no channel 999"},
        {[&] { client->send(json::parse(R"({"op":"subscribe","subscriptions":[{"id":-4,"channelId":1}]})")); }, 1,
         "unsigned 32-bit"},
        {[&] { client->send("not an object"); }, 1, "one JSON object"},
        {[&] {
             // An op of the protocol that needs a capability the bridge does not announce; its
             // list of capabilities is empty.
             client->send(json{{"op", "getParameters"}, {"parameterNames", json::array()}});
         },
         1, "not served"},
        {[&] { client->send_binary(std::string("\x01\x00\x00\x00\x00", 5)); }, 2, "no binary messages"},
        {[&] { client->unsubscribe(77); }, 1, "no subscription 77"},
        {[&] {
             // The first subscribe is valid and earns no status; the second, with the same number,
             // causes the one that is checked.
             client->subscribe(5, pose);
             client->subscribe(5, pose);
         },
         2, "already in use"},
    };
    for (const auto& c : cases) {
        c.send();
        // Takes the next status in line, so each row must cause exactly one. A surplus status
        // would be read as the answer to the following row.
        const json status = client->read_op("status");
        ASSERT_FALSE(status.is_null()) << c.says;
        EXPECT_EQ(status["level"], c.level) << status;
        EXPECT_NE(status["message"].get<std::string>().find(c.says), std::string::npos) << status;
    }
    // The refused duplicate must have left the first subscription 5 working.
    EXPECT_TRUE(client->read_data(5));
}

TEST_F(BridgeServe, AClientThatStopsReadingLosesItsOwnOldestMessagesAndHoldsBackNoOne)
{
    // A short queue of 4 messages makes the loss begin as soon as the stalled client's socket is
    // full.
    start({"--client-queue", "4"});
    json advertise;
    auto stalled = connect(&advertise);
    uint32_t id = 0;
    // Subscribing to all the channels, images included, fills the connection quickly. The ids
    // count from 1 and only have to differ.
    for (const json& channel : advertise["channels"]) stalled->subscribe(++id, channel["id"]);
    auto reader = connect();
    reader->subscribe(1, channel_id(advertise, "/kiv/pose"));
    // The stalled client never reads again; images fill its socket within a
    // second, yet the other client's poses keep coming at the device's rate.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(reader->read_data(1)) << "pose " << i;
    // Interrupting the bridge is a normal end, with status 0. The figure for dropped messages is
    // looked for once the process has ended and its error output is complete.
    EXPECT_EQ(bridge->stop(SIGINT), 0);
    EXPECT_NE(bridge->errors().find("dropped for clients that read slowly"), std::string::npos) << bridge->errors();
}

TEST_F(BridgeServe, KeepsItsTopicsThroughADeviceRebootAndResumes)
{
    start();
    json advertise;
    auto client = connect(&advertise);
    client->subscribe(1, channel_id(advertise, "/kiv/pose"));
    const std::optional<WsMessage> before = client->read_data(1);
    ASSERT_TRUE(before);
    // The device is away for half a second, while the clients' own connections to the bridge stay
    // open.
    ASSERT_TRUE(sim.control({{"cmd", "reboot"}, {"ms", 500}})["ok"].get<bool>());
    // Skips the pose data still arriving and waits for the notice that the device was lost, which
    // the bridge sends to its clients.
    const json lost = client->read_op("status", 20s);
    ASSERT_FALSE(lost.is_null());
    EXPECT_NE(lost["message"].get<std::string>().find("data resumes"), std::string::npos) << lost;
    // No second subscribe is sent: data under the old number shows that the subscription outlived
    // the reboot.
    const std::optional<WsMessage> after = client->read_data(1, 30s);
    ASSERT_TRUE(after);
    // The device starts afresh, but the time that clients see must go on rising.
    EXPECT_GT(after->timestamp(), before->timestamp());
}

TEST_F(BridgeServe, RecordsEveryServedChannelWhileItServes)
{
    // start() is not called: the program is run directly, since the recording has to be read after
    // the process has ended and closed the file.
    ASSERT_TRUE(sim.ok()) << sim.error();
    const std::string path = ::testing::TempDir() + "bridge-record-" + std::to_string(::getpid()) + ".mcap";
    // The interrupt is tied to frames the simulator has sent, not to a fixed time, so a slow
    // machine only takes longer. The image streams need 3 frames each and the pose stream 10
    // before the run is ended.
    const ProgramRun run = run_program({KIV_CLI_PATH, "--port", std::to_string(sim.command_port()), "bridge",
                                        "--listen", "127.0.0.1:0", "--record", path},
                                       60,
                                       {{when([&] {
                                             return sim.counter("/streams/2/frames") >= 3 &&
                                                    sim.counter("/streams/3/frames") >= 3 &&
                                                    sim.counter("/streams/0/frames") >= 10;
                                         }),
                                         SIGINT}});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string error;
    std::unique_ptr<recording::Reader> reader = recording::open_recording(path, error);
    ASSERT_TRUE(reader) << error;
    // Looking up a channel without frames creates an entry of 0, so a channel missing from the
    // recording fails the check below.
    std::map<int32_t, int> frames;
    recording::Frame frame;
    while (reader->next(frame, error)) ++frames[frame.channel];
    // next() returns false both at the end of the file and on damage; an empty error is what marks
    // a proper end.
    EXPECT_TRUE(error.empty()) << error;
    for (int32_t channel = 0; channel < 5; ++channel) EXPECT_GT(frames[channel], 0) << "channel " << channel;
    // The recording carries the layout, so that its channels can be interpreted without the
    // device.
    EXPECT_TRUE(reader->metadata().count("kiv.layout"));
    std::filesystem::remove(path);
}

TEST_F(BridgeServe, ThePublishedProtocolClientDecodesEveryTopicAsTheDeviceSentIt)
{
    start();
    // Runs a check script under Node against the live bridge. It prints a JSON summary, so its
    // standard output must hold nothing else.
    const ProgramRun run =
        run_program({KIV_NODE, KIV_BRIDGE_CHECK, "ws://127.0.0.1:" + std::to_string(bridge->port()), "5"}, 90);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const json summary = json::parse(run.out);
    EXPECT_EQ(summary["server"], "kiv bridge");
    // The list must be present and empty; a script that left it out would give null and fail.
    EXPECT_EQ(summary["wrong"], json::array());
    for (const std::string& topic : kDocumentedTopics) EXPECT_GT(summary["topics"][topic]["messages"], 0) << topic;
    // The keys are the device's channel numbers written as text, as JSON object keys must be.
    for (const char* device : {"0", "1", "2", "3", "4"}) EXPECT_GE(summary["matched"][device], 5) << device;
}

}  // namespace
}  // namespace kiv::test
