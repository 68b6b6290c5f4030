// The notification channel: heartbeats answered byte for byte, events as they
// happen, the periodic status, and the notification faults.
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace {

using kiv::test::await_notification;
using kiv::test::kHeartbeatFrame;
using kiv::test::read_notification;
using kiv::test::TcpClient;
using nlohmann::json;

// Quiet channels: no periodic status unless a test asks for it.
class Notification : public SimTest {
protected:
    // An interval of 0 turns the periodic status off. Otherwise a status message could break the
    // checks for silence and the reads of an exact number of bytes.
    void SetUp() override { start({"--status-interval-ms", "0"}); }

    // A host connection that the device has registered.
    std::unique_ptr<TcpClient> connect_host()
    {
        auto client = std::make_unique<TcpClient>(notify_port());
        EXPECT_TRUE(client->connected());
        // Read before sending, because earlier hosts have already raised the counter. For a second
        // host it may stand at 1, and the wait is then for 2.
        const uint64_t before = sim().counter("/heartbeats_received");
        // A successful connect does not show that the device has accepted the connection. An
        // answered heartbeat does, and from then on events reach this host.
        client->send(kHeartbeatFrame);
        std::string answer;
        // The frame has 31 bytes: the 8 of QTWX0023 and a body of 23. Reading the answer here also
        // leaves the caller with an empty connection, so its next read starts at a later message.
        EXPECT_TRUE(client->read_exact(31, &answer));
        EXPECT_GT(sim().wait_for_counter("/heartbeats_received", before + 1), before);
        return client;
    }
};

TEST_F(Notification, EveryHeartbeatIsAnsweredWithTheHeartbeatFrame)
{
    TcpClient host(notify_port());
    ASSERT_TRUE(host.connected());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(host.send(kHeartbeatFrame));
        std::string answer;
        ASSERT_TRUE(host.read_exact(31, &answer));
        EXPECT_EQ(answer, kHeartbeatFrame);
    }
    EXPECT_EQ(sim().counter("/heartbeats_received"), 3u);
    // The device counts an answer once it has gone out, so the count may trail
    // the bytes the host has already read.
    EXPECT_EQ(sim().wait_for_counter("/heartbeats_answered", 3), 3u);
    // Three heartbeats, yet one connection: the channel stays open between them.
    EXPECT_EQ(sim().counter("/connections/notification"), 1u);
}

TEST_F(Notification, SplitAndCoalescedHeartbeatsAreEachAnswered)
{
    TcpClient host(notify_port());
    const std::string frame = kHeartbeatFrame;
    // The first cut falls inside the four letters of the magic, so the device has to keep an
    // incomplete header.
    ASSERT_TRUE(host.send(frame.substr(0, 3)));
    // Checks that a part of a frame gets no answer, and the pause also keeps this piece from
    // arriving together with the next.
    ASSERT_TRUE(host.silent_for(100));
    // With these 10 bytes the device holds 13 of 31: the full header and 5 bytes of the body.
    ASSERT_TRUE(host.send(frame.substr(3, 10)));
    // The last 18 bytes of the first frame travel with two whole frames, so a single read may
    // complete three heartbeats.
    ASSERT_TRUE(host.send(frame.substr(13) + frame + frame));
    std::string answers;
    ASSERT_TRUE(host.read_exact(3 * frame.size(), &answers));
    EXPECT_EQ(answers, frame + frame + frame);
}

TEST_F(Notification, OtherFramesAndNoiseAreCountedButNotAnswered)
{
    TcpClient host(notify_port());
    // Both frames are well formed, but one has a small letter in the value and the other in the
    // key. Neither counts as a heartbeat, since the comparison respects case.
    host.send("noise" + kiv::test::notification_frame(R"({"Command":"heartbeat"})") +
              kiv::test::notification_frame(R"({"command":"Heartbeat"})"));
    // Waits until both frames have been read. Only then does the silence mean that they were left
    // unanswered, and not merely that they were still on their way.
    EXPECT_EQ(sim().wait_for_counter("/notification_messages_received", 2), 2u);
    EXPECT_TRUE(host.silent_for(200));
    EXPECT_EQ(sim().counter("/heartbeats_received"), 0u);
    // The five letters of "noise" before the first magic are skipped and counted.
    EXPECT_EQ(sim().counter("/notification_garbage_bytes"), 5u);
}

TEST_F(Notification, EventsReachEveryConnectedHost)
{
    // Both hosts must be registered before the requests go out, or an event could be sent before
    // the device knows the second one.
    auto first = connect_host();
    auto second = connect_host();
    kiv::test::http_put(port(), "/Smart/addKeyFrame");
    kiv::test::http_put(port(), "/Smart/saveKeyFrame");
    for (TcpClient* host : {first.get(), second.get()}) {
        json event;
        ASSERT_TRUE(await_notification(*host, "KeyFrameSaved", &event));
        EXPECT_EQ(event["Saved"], 1);
        EXPECT_EQ(event["Total"], 1);
    }
    // Twelve numbers for a 3x4 matrix, here no rotation and no shift: the rows are 1,0,0,0 and
    // 0,1,0,0 and 0,0,1,0.
    kiv::test::http_put(port(), "/Smart/relocation", "[1,0,0,0,0,1,0,0,0,0,1,0]");
    json event;
    ASSERT_TRUE(await_notification(*first, "RelocationDone", &event));
    EXPECT_EQ(event["Success"], true);
    EXPECT_EQ(event["Pose"].size(), 12u);
}

TEST_F(Notification, AlgorithmCommandsChangeTheTrackingState)
{
    auto host = connect_host();
    kiv::test::http_put(port(), "/Algorithm/disable/0");
    json event;
    ASSERT_TRUE(await_notification(*host, "AlgorithmState", &event));
    EXPECT_EQ(event, json({{"Command", "AlgorithmState"}, {"Algorithm", 0}, {"State", "disabled"}}));
    ASSERT_TRUE(await_notification(*host, "TrackingState", &event));
    EXPECT_EQ(event["State"], "Stopped");

    kiv::test::http_put(port(), "/Algorithm/enable/0");
    // Enabling gives two events, and their order is part of the test: Initializing first, then
    // Tracking.
    ASSERT_TRUE(await_notification(*host, "TrackingState", &event));
    EXPECT_EQ(event["State"], "Initializing");
    ASSERT_TRUE(await_notification(*host, "TrackingState", &event));
    EXPECT_EQ(event["State"], "Tracking");

    // Forces the state from outside, so that the relocation below has a lost device to bring back.
    ASSERT_TRUE(sim().control({{"cmd", "tracking"}, {"state", "Lost"}})["ok"]);
    ASSERT_TRUE(await_notification(*host, "TrackingState", &event));
    EXPECT_EQ(event["State"], "Lost");
    kiv::test::http_put(port(), "/Smart/relocation", "[1,0,0,0,0,1,0,0,0,0,1,0]");
    ASSERT_TRUE(await_notification(*host, "TrackingState", &event));
    EXPECT_EQ(event["State"], "Tracking");
}

TEST_F(Notification, NoHeartbeatFaultLeavesHeartbeatsUnansweredForItsCount)
{
    TcpClient host(notify_port());
    // With a count of 2 the fault swallows two heartbeats and is then used up, so the third is
    // answered.
    ASSERT_TRUE(sim().inject_fault("no_heartbeat", nullptr, 0, {{"count", 2}}));
    host.send(kHeartbeatFrame);
    host.send(kHeartbeatFrame);
    // Heartbeats are counted as received even when the fault suppresses the answer, which tells a
    // dropped answer from a dropped request.
    EXPECT_EQ(sim().wait_for_counter("/heartbeats_received", 2), 2u);
    EXPECT_TRUE(host.silent_for(300));
    host.send(kHeartbeatFrame);
    std::string answer;
    ASSERT_TRUE(host.read_exact(31, &answer));
    EXPECT_EQ(answer, kHeartbeatFrame);
    // One answer for three heartbeats: the two suppressed ones are not made up for later.
    EXPECT_EQ(sim().wait_for_counter("/heartbeats_answered", 1), 1u);
}

TEST_F(Notification, BadLengthFaultDamagesTheLengthField)
{
    TcpClient host(notify_port());
    ASSERT_TRUE(sim().inject_fault("bad_notify_length", "00x9", 0, {{"count", 1}}));
    host.send(kHeartbeatFrame);
    host.send(kHeartbeatFrame);
    std::string answers;
    // Two frames of 31 bytes. The damaged length is still four characters, so the frame keeps its
    // size and the second one follows directly.
    ASSERT_TRUE(host.read_exact(62, &answers));
    EXPECT_EQ(answers, std::string("QTWX00x9{\"Command\":\"Heartbeat\"}") + kHeartbeatFrame);
}

TEST_F(Notification, ControlSendsFramedAndRawBytes)
{
    auto host = connect_host();
    json answer = sim().control({{"cmd", "notify"}, {"body", {{"Command", "Custom"}, {"Value", 7}}}});
    // sent is the number of hosts reached, here the one that is connected.
    EXPECT_EQ(answer["sent"], 1);
    std::string body;
    ASSERT_TRUE(read_notification(*host, &body));
    // Compared as text, so the body must be compact JSON with its keys in this order.
    EXPECT_EQ(body, R"({"Command":"Custom","Value":7})");

    // A body given as a string is framed as it stands, without quotes around it.
    ASSERT_EQ(sim().control({{"cmd", "notify"}, {"body", "not json"}})["sent"], 1);
    ASSERT_TRUE(read_notification(*host, &body));
    EXPECT_EQ(body, "not json");

    // notify_raw adds no frame: the 12 bytes are xx, QTWX, 0002 and {}, exactly as given.
    ASSERT_EQ(sim().control({{"cmd", "notify_raw"}, {"data", "xxQTWX0002{}"}})["sent"], 1);
    std::string raw;
    ASSERT_TRUE(host->read_exact(12, &raw));
    EXPECT_EQ(raw, "xxQTWX0002{}");
    ASSERT_EQ(sim().control({{"cmd", "notify_raw"}, {"hex", "00ff5154"}})["sent"], 1);
    raw.clear();
    ASSERT_TRUE(host->read_exact(4, &raw));
    // The explicit length is needed because the data starts with a zero byte, where a plain C
    // string would end. 51 and 54 in hex are Q and T.
    EXPECT_EQ(raw, std::string("\x00\xffQT", 4));
    EXPECT_FALSE(sim().control({{"cmd", "notify_raw"}, {"hex", "0g"}})["ok"]);
}

TEST_F(Notification, DropClosesTheChannelAndRefuseFaultClosesThePort)
{
    auto host = connect_host();
    EXPECT_EQ(sim().control({{"cmd", "drop"}, {"what", "notification"}})["dropped"], 1);
    EXPECT_TRUE(host->wait_closed(2000));

    // This fault closes the listening port itself and leaves the command port of the same device
    // open.
    ASSERT_TRUE(sim().inject_fault("refuse_notification"));
    EXPECT_TRUE(kiv::test::connection_refused(notify_port()));
    EXPECT_FALSE(kiv::test::connection_refused(port()));
    ASSERT_TRUE(sim().clear_faults());
    // The port has to be open again as soon as the faults are cleared; nothing waits for it here.
    TcpClient again(notify_port());
    EXPECT_TRUE(again.connected());
}

TEST_F(SimTestWithArgs, PeriodicStatusMessages)
{
    start({"--status-interval-ms", "100"});
    TcpClient host(notify_port());
    json first, second;
    ASSERT_TRUE(await_notification(host, "Status", &first, 3000));
    ASSERT_TRUE(await_notification(host, "Status", &second, 3000));
    EXPECT_EQ(first["Tracking"], "Tracking");
    // A growing uptime shows two separate messages with fresh values, not the same one sent twice.
    EXPECT_GT(second["Uptime"].get<double>(), first["Uptime"].get<double>());
    EXPECT_TRUE(second["Temperature"].is_number());
}

}  // namespace
