// The bridge's parts alone: the protocol's messages, a client's send queue,
// the topics advertised for a layout.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/bridge_protocol.h"
#include "bridge/bridge_topics.h"
#include "bridge/send_queue.h"
#include "recording/calibration_topics.h"

namespace kiv::cli::bridge {
namespace {

using json = nlohmann::json;

// The variant returned by parse_client_message is checked before each std::get, because std::get
// throws when the message turned out to be another kind. The second entry of the list is the one
// examined, so a parser that stops after the first subscription fails.
TEST(BridgeProtocol, ReadsSubscribeAndUnsubscribeAndSaysWhatItCannotRead)
{
    const ClientMessage subscribe =
        parse_client_message(R"({"op":"subscribe","subscriptions":[{"id":7,"channelId":1},{"id":8,"channelId":6}]})");
    ASSERT_TRUE(std::holds_alternative<Subscribe>(subscribe));
    const auto& list = std::get<Subscribe>(subscribe).subscriptions;
    ASSERT_EQ(list.size(), 2u);
    // Id and channel differ (8 and 6), so a parser that swapped the two fields would be caught
    // here.
    EXPECT_EQ(list[1].id, 8u);
    EXPECT_EQ(list[1].channel, 6u);

    // 4294967295 is the largest unsigned 32-bit number and must be taken as it is; 4294967296 in
    // the table below is one past it and must be refused, not wrapped round to 0.
    const ClientMessage unsubscribe = parse_client_message(R"({"op":"unsubscribe","subscriptionIds":[7,4294967295]})");
    ASSERT_TRUE(std::holds_alternative<Unsubscribe>(unsubscribe));
    EXPECT_EQ(std::get<Unsubscribe>(unsubscribe).ids, (std::vector<uint32_t>{7, 4294967295u}));

    // Each row gives a message and a fragment of the reason expected for it. The rows go inwards:
    // not an object, no op, an op that is not served, no list, and last ids that are negative, too
    // large, fractional, absent or a string.
    const struct {
        const char* text;
        const char* why;
    } unreadable[] = {
        {"not json", "one JSON object"},
        {"[1,2]", "one JSON object"},
        {R"({"subscriptions":[]})", "names its op"},
        {R"({"op":"advertise","channels":[]})", "'advertise' is not served"},
        {R"({"op":"subscribe"})", "a list of subscriptions"},
        {R"({"op":"subscribe","subscriptions":[{"id":-1,"channelId":1}]})", "unsigned 32-bit"},
        {R"({"op":"subscribe","subscriptions":[{"id":4294967296,"channelId":1}]})", "unsigned 32-bit"},
        {R"({"op":"subscribe","subscriptions":[{"id":1.5,"channelId":1}]})", "unsigned 32-bit"},
        {R"({"op":"subscribe","subscriptions":[{"id":1}]})", "unsigned 32-bit"},
        {R"({"op":"unsubscribe","subscriptionIds":["1"]})", "unsigned 32-bit"},
    };
    // The text goes into each failure message, since a failure inside the loop would otherwise not
    // tell which row it came from.
    for (const auto& c : unreadable) {
        const ClientMessage message = parse_client_message(c.text);
        ASSERT_TRUE(std::holds_alternative<Unreadable>(message)) << c.text;
        EXPECT_NE(std::get<Unreadable>(message).why.find(c.why), std::string::npos)
            << c.text << ": " << std::get<Unreadable>(message).why;
    }
}

TEST(BridgeProtocol, MessageHeaderIsOpcodeSubscriptionAndTimestampLittleEndian)
{
    // The bytes of both numbers count upwards in the order they are stored: the subscription
    // 0x04030201 gives 01 02 03 04 and the timestamp gives 05 to 0c. A field in big-endian order
    // would run backwards. With the opcode 01 in front that makes 1 + 4 + 8 = 13 bytes.
    const auto head = message_header(0x04030201u, 0x0c0b0a0908070605ull);
    const std::array<unsigned char, 13> expected{0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                                 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c};
    EXPECT_EQ(head, expected);
}

TEST(BridgeProtocol, FindsTheSubprotocolAmongThoseOffered)
{
    // The offer is a comma-separated list in which blanks around a name do not count and the
    // position of the name does not matter.
    EXPECT_TRUE(offers_subprotocol("foxglove.websocket.v1"));
    EXPECT_TRUE(offers_subprotocol("chat, foxglove.websocket.v1"));
    EXPECT_TRUE(offers_subprotocol(" foxglove.websocket.v1 ,chat"));
    EXPECT_FALSE(offers_subprotocol(""));
    EXPECT_FALSE(offers_subprotocol("foxglove.websocket.v2"));
    // One letter too many, before or after, is another protocol; a plain search for the substring
    // would wrongly accept both this offer and the next.
    EXPECT_FALSE(offers_subprotocol("xfoxglove.websocket.v1"));
    EXPECT_FALSE(offers_subprotocol("foxglove.websocket.v1x, chat"));
}

TEST(BridgeProtocol, AdvertisesEachChannelWithItsSchema)
{
    // The first channel has an empty schema and schema encoding, the second has both filled in, so
    // the two forms of an advertised channel are covered.
    const json advertised =
        json::parse(advertise({{1, "/kiv/channel/0", "kiv.frame", "kiv.frame", "", ""},
                               {6, "/kiv/pose", "cdr", "geometry_msgs/msg/PoseStamped", "text", "ros2msg"}}));
    EXPECT_EQ(advertised["op"], "advertise");
    ASSERT_EQ(advertised["channels"].size(), 2u);
    // An empty schema encoding leaves the key out altogether instead of sending an empty string.
    EXPECT_FALSE(advertised["channels"][0].contains("schemaEncoding"));
    // The whole object is compared, so a surplus key fails as well as a missing one.
    EXPECT_EQ(advertised["channels"][1], (json{{"id", 6},
                                               {"topic", "/kiv/pose"},
                                               {"encoding", "cdr"},
                                               {"schemaName", "geometry_msgs/msg/PoseStamped"},
                                               {"schema", "text"},
                                               {"schemaEncoding", "ros2msg"}}));
    const json info = json::parse(server_info("kiv bridge", {{"device", "127.0.0.1:8000"}}, "42"));
    EXPECT_EQ(info["op"], "serverInfo");
    // The list of capabilities must be there and empty; a missing key would read as null and not
    // equal an empty array.
    EXPECT_EQ(info["capabilities"], json::array());
    EXPECT_EQ(info["metadata"]["device"], "127.0.0.1:8000");
}

// Makes a payload whose bytes all hold `fill`, so that a test can tell from the first byte which
// message it has in hand.
std::shared_ptr<const Bytes> bytes_of(size_t size, unsigned char fill)
{
    return std::make_shared<const Bytes>(size, fill);
}

// The queue may hold 3 data messages or 1000 bytes; at 10 bytes a message the count is the bound
// that acts. With message 1 being sent, 2, 3 and 4 fill the queue, 5 pushes out 2 and 6 pushes out
// 3. The message being sent does not count towards the 3, or a third one would have been dropped.
TEST(SendQueue, ASlowClientLosesItsOldestDataButNoControlMessageAndNotTheOneBeingSent)
{
    SendQueue queue(QueueLimits{3, 1000});
    queue.push_text("advertise");
    queue.push_data(1, 10, bytes_of(10, 1));
    // next() hands out a pointer to the message to send, which stays current until sent() is
    // called; the calls go in pairs.
    const QueuedMessage* out = queue.next();  // the text goes out
    ASSERT_TRUE(out && out->text);
    queue.sent();
    out = queue.next();  // data 1 is being sent and must survive what follows
    ASSERT_TRUE(out && !out->text);
    for (unsigned char i = 2; i <= 6; ++i) queue.push_data(1, 10 * i, bytes_of(10, i));
    queue.push_text("status");
    // The pointer was taken before six further pushes and must still lead to message 1, as a real
    // sender would be reading from it all that time.
    EXPECT_EQ((*out->data)[0], 1);
    EXPECT_EQ(queue.dropped(), 2u);  // 2 and 3 made room for 5 and 6
    queue.sent();

    std::vector<int> order;
    // The assignment in the condition is meant: next() gives null once the queue is empty. Text is
    // noted as 0, a value none of the data messages is filled with.
    while ((out = queue.next())) {
        order.push_back(out->text ? 0 : (*out->data)[0]);
        queue.sent();
    }
    // The status text was queued after message 6 and comes out after it: control messages keep
    // their place in line and do not overtake data.
    EXPECT_EQ(order, (std::vector<int>{4, 5, 6, 0}));
    EXPECT_EQ(queue.waiting(), 0u);
    EXPECT_EQ(queue.data_bytes(), 0u);
}

TEST(SendQueue, BoundsTheBytesWaiting)
{
    // The bound of 100 messages is out of reach, so only the 25 bytes act. Two messages of 10 fit
    // (20); the third would make 30 and pushes out 1, the fourth pushes out 2, which leaves 3 and
    // 4.
    SendQueue queue(QueueLimits{100, 25});
    for (unsigned char i = 1; i <= 4; ++i) queue.push_data(9, i, bytes_of(10, i));
    EXPECT_EQ(queue.dropped(), 2u);
    EXPECT_EQ(queue.data_bytes(), 20u);
    const QueuedMessage* out = queue.next();
    ASSERT_TRUE(out);
    EXPECT_EQ((*out->data)[0], 3);
    // The header is built from what push_data was given, subscription 9 and timestamp 3.
    EXPECT_EQ(out->head, message_header(9, 3));
    // A message larger than the bound still goes, alone.
    queue.push_data(9, 5, bytes_of(40, 5));
    // Message 3 was handed out by next() and is untouched; message 4 is the third to be dropped,
    // and the one of 40 bytes waits alone.
    EXPECT_EQ(queue.dropped(), 3u);
    EXPECT_EQ(queue.waiting(), 1u);
}

TEST(TopicTable, GivesEveryChannelItsRawTopicAndEachKnownKindItsTypedTopic)
{
    // Three device channels are served. 0 and 2 have typed topics in the documented layout and 7
    // has none, so it appears with its raw topic alone.
    kiv::Layout layout = kiv::Layout::documented();
    const TopicTable table(layout, {0, 2, 7});
    std::vector<std::string> topics;
    for (const Channel& channel : table.channels()) topics.push_back(channel.topic);
    EXPECT_EQ(topics, (std::vector<std::string>{"/kiv/channel/0", "/kiv/channel/2", "/kiv/channel/7", "/kiv/pose",
                                                "/kiv/grey/image_raw"}));
    const Channel& pose = table.channels()[3];
    // The raw ids are 1, 3 and 8 for channels 0, 2 and 7, so the first typed topic gets 9.
    EXPECT_EQ(pose.id, 9u);  // after the raw ids, which are channel + 1
    EXPECT_EQ(pose.schema_name, "geometry_msgs/msg/PoseStamped");
    EXPECT_EQ(pose.schema_encoding, "ros2msg");
    EXPECT_NE(pose.schema.find("geometry_msgs/Pose pose"), std::string::npos);
    // Several topics can lead back to one device channel: 9 is the typed pose topic of channel 0,
    // 8 the raw topic of channel 7. Id 4 would be the raw topic of channel 3, which this table
    // does not serve.
    EXPECT_EQ(table.device_channel(9), 0);
    EXPECT_EQ(table.device_channel(8), 7);
    EXPECT_EQ(table.device_channel(4), std::nullopt);

    // Only what is wanted is encoded; the raw message is the frame header, then the payload.
    net_kiv_frame_info info{};
    // The remaining fields are zero from the braces. value2 times value3 is 2, which agrees with
    // the length; the next test shows that a length of 1 with the same two values is not taken for
    // an image.
    info.value0 = 5;
    info.value2 = 2;
    info.value3 = 1;
    info.length = 2;
    const unsigned char pixels[2] = {0x10, 0x20};
    // Id 3 is the raw topic of device channel 2, so the typed image of the same frame must be left
    // out.
    const auto raw_only = table.encode(2, info, pixels, 123, [](uint32_t id) { return id == 3; });
    ASSERT_EQ(raw_only.size(), 1u);
    EXPECT_EQ(raw_only[0].channel, 3u);
    EXPECT_EQ(raw_only[0].timestamp_ns, 123u);
    // A header of 32 bytes and a payload of 2 make 34, so the first pixel lies at index 32; value0
    // starts at byte 4 of the header.
    ASSERT_EQ(raw_only[0].bytes->size(), 34u);
    EXPECT_EQ((*raw_only[0].bytes)[4], 5);
    EXPECT_EQ((*raw_only[0].bytes)[32], 0x10);
    // With every id wanted, the frame gives the raw message and the grey image. No camera_info
    // joins them, because this table was built without a calibration.
    EXPECT_EQ(table.encode(2, info, pixels, 123, [](uint32_t) { return true; }).size(), 2u);
    EXPECT_TRUE(table.encode(2, info, pixels, 123, [](uint32_t) { return false; }).empty());
}

TEST(TopicTable, PutsTheCalibrationBesideTheImagesAndLatchesTheStaticTransforms)
{
    // Only lens 0 is filled in. That gives the grey image a camera_info, while the depth image has
    // to do without.
    recording::DeviceCalibration calibration;
    net_kiv_cfg_lens lens{};
    lens.focal_length_x = 500;
    lens.focal_length_y = 500;
    calibration.lenses[0] = lens;
    net_kiv_cfg_extrinsic cam2imu{};
    for (int i = 0; i < 3; ++i) cam2imu.matrix[i][i] = 1;  // the identity: a rotation
    calibration.cam2imu = cam2imu;
    // 777 is the time given to the static transforms; it must come back as the timestamp of the
    // latched message below.
    const TopicTable table(kiv::Layout::documented(), {2, 3}, calibration, 777);
    std::vector<std::string> topics;
    for (const Channel& channel : table.channels()) topics.push_back(channel.topic);
    // Lens 1 (the ToF camera's) is missing: no camera_info for depth.
    EXPECT_EQ(topics, (std::vector<std::string>{"/kiv/channel/2", "/kiv/channel/3", "/kiv/grey/image_raw",
                                                "/kiv/grey/camera_info", "/kiv/depth/image_raw", "/tf_static"}));
    // The positions follow the list of topics just checked: 3 is the grey camera_info and 5 is
    // /tf_static.
    const uint32_t info_id = table.channels()[3].id, tf_id = table.channels()[5].id;
    EXPECT_EQ(table.channels()[3].schema_name, "sensor_msgs/msg/CameraInfo");
    EXPECT_EQ(table.device_channel(info_id), 2);
    // No device channel feeds the static transforms, yet the id is a valid one. So an empty
    // device_channel() alone does not mean an unknown topic; advertises() tells the two apart.
    EXPECT_EQ(table.device_channel(tf_id), std::nullopt);
    EXPECT_TRUE(table.advertises(tf_id));
    ASSERT_NE(table.latched(tf_id), nullptr);
    EXPECT_EQ(table.latched(tf_id)->timestamp_ns, 777u);
    // A camera_info is produced along with images, so there is no stored copy to hand to a new
    // subscriber.
    EXPECT_EQ(table.latched(info_id), nullptr);

    // A camera_info goes with each image that fits its layout, none with one that does not.
    net_kiv_frame_info info{};
    info.value2 = 2;
    info.value3 = 1;
    info.length = 2;
    const unsigned char pixels[2] = {1, 2};
    // Only the camera_info is wanted, so the counts below are not raised by the raw message or the
    // image itself.
    const auto wanted = [&](uint32_t id) { return id == info_id; };
    EXPECT_EQ(table.encode(2, info, pixels, 5, wanted).size(), 1u);
    // Two values of 2 and 1 no longer agree with a payload of 1 byte, and the camera_info is
    // withheld together with the image.
    info.length = 1;
    EXPECT_TRUE(table.encode(2, info, pixels, 5, wanted).empty());
}

}  // namespace
}  // namespace kiv::cli::bridge
