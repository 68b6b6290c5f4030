// The data stream: reply head, frame headers, CRC-32 and deterministic
// payloads per channel, rates, gating, flooding, "Bye" and the stream faults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sim_fixture.h"

namespace {

using kiv::test::StreamClient;
using kiv::test::WireFrame;
using nlohmann::json;

// Its bytes are 33 CC CC 33, which read the same in either byte order, so a match says nothing
// about the order of the other fields.
constexpr uint32_t kMagic = 0x33CCCC33;
// There is no Content-Length, so the body has no announced end and frames can follow until the
// connection closes.
const char kStreamHead[] = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";

// Copies the bytes because the payload need not be aligned for a float. Nothing checks the index
// here; expect_payload_of asserts the frame length before it calls this.
float float_at(const std::string& payload, size_t index)
{
    float value;
    std::memcpy(&value, payload.data() + 4 * index, 4);
    return value;
}

// Reads a little-endian value: bytes F4 01 give 0x01F4, or 500. The casts to unsigned char stop a
// byte above 127 from being sign-extended and spoiling the high bits.
uint16_t u16_at(const std::string& payload, size_t index)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(payload[2 * index]) |
                                 static_cast<unsigned char>(payload[2 * index + 1]) << 8);
}

// Checks the channel's payload form at a few pixels or fields.
void expect_payload_of(int channel, const WireFrame& f)
{
    // The expected payload depends on the frame's own sequence number. A failed ASSERT below
    // leaves only this helper, not the calling test, but it does keep the payload from being
    // indexed at a wrong size.
    const uint32_t seq = f.value0;
    switch (channel) {
    case 0:
        ASSERT_EQ(f.length, 28u);
        EXPECT_EQ(f.value2, 2u) << "tracking";
        // Only the first frame has a constant to compare with here; later frames on this channel
        // are checked for length and state alone.
        if (seq == 0) {
            EXPECT_FLOAT_EQ(float_at(f.payload, 0), 2.0f);
        }
        break;
    case 1:
        ASSERT_EQ(f.length, 24u);
        EXPECT_EQ(f.value2, 1u);
        EXPECT_EQ(f.value3, 24u);
        EXPECT_FLOAT_EQ(float_at(f.payload, 2), 9.81f);
        break;
    case 2:
        ASSERT_EQ(f.value2, 64u);
        ASSERT_EQ(f.value3, 48u);
        ASSERT_EQ(f.length, 64u * 48u);
        for (uint32_t y : {0u, 17u, 47u}) {
            for (uint32_t x : {0u, 5u, 63u}) {
                // Pixels are stored row by row. For x = 63, y = 47 and seq = 3 the expected value
                // is 113.
                EXPECT_EQ(static_cast<unsigned char>(f.payload[y * 64 + x]), (x + y + seq) % 256);
            }
        }
        break;
    case 3:
    case 4:
        ASSERT_EQ(f.value2, 32u);
        ASSERT_EQ(f.value3, 24u);
        ASSERT_EQ(f.length, 32u * 24u * 2u);
        for (uint32_t y : {0u, 11u, 23u}) {
            for (uint32_t x : {0u, 9u, 31u}) {
                // For x = 9, y = 11 and seq = 1, channel 3 expects 500 + 63 + 33 + 1 = 597 and
                // channel 4 expects 9 ^ 11 ^ 1 = 3. The results stay within 500 to 4499 and 0 to
                // 4095, so both fit in 16 bits.
                uint32_t expected = channel == 3 ? 500 + (7 * x + 3 * y + seq) % 4000 : (x ^ y ^ seq) % 4096;
                EXPECT_EQ(u16_at(f.payload, y * 32 + x), expected);
            }
        }
        break;
    }
}

class ChannelStream : public SimTest, public ::testing::WithParamInterface<int> {
protected:
    // These sizes are repeated as constants in expect_payload_of, so change both together.
    void SetUp() override { start({"--image-size", "64x48", "--tof-size", "32x24"}); }
};

TEST_P(ChannelStream, HeadThenFramesWithMagicSequenceTimestampCrcAndPayload)
{
    const int channel = GetParam();
    StreamClient stream(port(), channel);
    std::string head;
    ASSERT_TRUE(stream.read_head(&head));
    EXPECT_EQ(head, kStreamHead);
    double last_time = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        WireFrame frame;
        ASSERT_TRUE(stream.next_frame(&frame)) << "frame " << i;
        EXPECT_EQ(frame.magic, kMagic);
        // Numbering starts at 0 on a new connection and rises by one, so a lost or repeated frame
        // shows up here.
        EXPECT_EQ(frame.value0, i);
        EXPECT_GT(frame.value1, 0.0);
        // Equal timestamps are allowed; only a step backwards fails.
        EXPECT_GE(frame.value1, last_time);
        last_time = frame.value1;
        // The checksum covers the payload alone, not the 32-byte header.
        EXPECT_EQ(frame.value4, kiv::test::zlib_crc(frame.payload));
        expect_payload_of(channel, frame);
    }
    stream.socket().close();
    // The device may have sent more frames than the four read here, so the count is only a lower
    // bound. The connection count below is exact.
    EXPECT_GE(sim().wait_for_counter("/streams/" + std::to_string(channel) + "/frames", 4), 4u);
    EXPECT_EQ(sim().counter("/streams/" + std::to_string(channel) + "/connections"), 1u);
    EXPECT_EQ(sim().counter("/bad_requests"), 0u);
}

// The upper bound is excluded, so this runs channels 0 to 4, the ones expect_payload_of knows.
INSTANTIATE_TEST_SUITE_P(Channels, ChannelStream, ::testing::Range(0, 5));

TEST_F(SimTest, SamePayloadForTheSameChannelAndSequenceOnEveryConnection)
{
    std::string first, second;
    for (std::string* payload : {&first, &second}) {
        StreamClient stream(port(), 1);
        std::string head;
        ASSERT_TRUE(stream.read_head(&head));
        WireFrame frame;
        ASSERT_TRUE(stream.next_frame(&frame));
        // The second read overwrites the first, so the payloads compared are those of sequence
        // number 1. Each pass closes its connection before the next one opens.
        ASSERT_TRUE(stream.next_frame(&frame));
        *payload = frame.payload;
    }
    EXPECT_EQ(first, second);
}

TEST_F(SimTest, ByeEndsTheStreamAndIsCounted)
{
    StreamClient stream(port(), 0);
    WireFrame frame;
    std::string head;
    ASSERT_TRUE(stream.read_head(&head));
    ASSERT_TRUE(stream.next_frame(&frame));
    stream.socket().send("Bye");
    // Frames already on their way may still arrive after the "Bye"; wait_closed discards them
    // while it waits for the device to close.
    EXPECT_TRUE(stream.socket().wait_closed(2000));
    EXPECT_EQ(sim().wait_for_counter("/bye_received", 1), 1u);
}

TEST_F(SimTestWithArgs, ByeIsSeenWhenTheHostClosesWithoutReading)
{
    // The library's restart: "Bye", then close, with frames still unread.
    start({"--flood", "4096"});
    StreamClient stream(port(), 2);
    std::string head;
    ASSERT_TRUE(stream.read_head(&head));
    std::string some;
    // Frames of 32 + 4096 bytes make this stop inside the third one, with more data arriving.
    // Closing a TCP socket with unread data usually resets the connection, which can cost the peer
    // bytes it has not read yet, so "Bye" is at risk here.
    ASSERT_TRUE(stream.socket().read_exact(10000, &some));
    stream.socket().send("Bye");
    stream.socket().close();
    EXPECT_EQ(sim().wait_for_counter("/bye_received", 1), 1u);
}

TEST_F(SimTestWithArgs, FramesComeAtTheConfiguredRate)
{
    // The argument has the form channel=rate: 50 frames a second on channel 1.
    start({"--rate", "1=50"});
    StreamClient stream(port(), 1);
    std::string head;
    ASSERT_TRUE(stream.read_head(&head));
    WireFrame first, frame;
    ASSERT_TRUE(stream.next_frame(&first));
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(stream.next_frame(&frame));
    // 25 periods of 20 ms by the device's own clock, with a wide margin.
    EXPECT_NEAR(frame.value1 - first.value1, 0.5, 0.25);
}

TEST_F(SimTest, DataSwitchesAndAlgorithmStateGateTheChannels)
{
    // Both switches are set before the streams open, so the gated channels have nothing queued
    // from before. The replies to these PUTs are not checked; the silence below shows their
    // effect.
    kiv::test::http_put(port(), "/Config/smart", R"({"imu_enable":0})");
    kiv::test::http_put(port(), "/Algorithm/disable/0");
    StreamClient imu(port(), 1), pose(port(), 0), grey(port(), 2);
    std::string head;
    ASSERT_TRUE(imu.read_head(&head));
    ASSERT_TRUE(pose.read_head(&head));
    ASSERT_TRUE(grey.read_head(&head));
    WireFrame frame;
    ASSERT_TRUE(grey.next_frame(&frame)) << "an enabled channel keeps sending";
    EXPECT_TRUE(imu.socket().silent_for(400));
    // A short wait is enough: the pose stream was also open during the 400 ms above, and a frame
    // sent then would be waiting in its socket.
    EXPECT_TRUE(pose.socket().silent_for(100));
    kiv::test::http_put(port(), "/Config/smart", R"({"imu_enable":1})");
    kiv::test::http_put(port(), "/Algorithm/enable/0");
    ASSERT_TRUE(imu.next_frame(&frame));
    // The sequence number counts frames actually sent, so periods skipped while the channel was
    // off leave no gap.
    EXPECT_EQ(frame.value0, 0u);
    ASSERT_TRUE(pose.next_frame(&frame));
}

// Whenever in the stream's loop the algorithm stops, the pose channel's last
// frame carries the stopped state. A delivery delay longer than the period
// keeps the loop holding a frame already stamped nearly all the time: a stop
// then used to leave that last tracked pose as the channel's last word.
TEST_F(SimTestWithArgs, ThePoseChannelsLastFrameSaysTheAlgorithmStopped)
{
    start({"--delivery-delay", "40"});
    StreamClient pose(port(), 0);
    std::string head;
    ASSERT_TRUE(pose.read_head(&head));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        WireFrame frame;
        // From the second round on, this is the first frame after the algorithm was enabled again,
        // so it must already show a running state.
        ASSERT_TRUE(pose.next_frame(&frame));
        ASSERT_NE(frame.value2, 0u) << "the algorithm runs";
        kiv::test::http_put(port(), "/Algorithm/disable/0");
        // Frames stamped before the stop may still arrive, so the loop reads on until value2 is 0.
        // If the stream goes quiet first, next_frame returns false and stopped stays false.
        bool stopped = false;
        while (!stopped && pose.next_frame(&frame)) stopped = frame.value2 == 0;
        ASSERT_TRUE(stopped) << "a pose says the algorithm stopped";
        EXPECT_TRUE(pose.socket().silent_for(200)) << "and it is the last";
        kiv::test::http_put(port(), "/Algorithm/enable/0");
    }
}

TEST_F(SimTestWithArgs, FloodSendsFramesOfTheGivenSizeBackToBack)
{
    start({"--flood", "64"});
    StreamClient stream(port(), 3);
    std::string head;
    ASSERT_TRUE(stream.read_head(&head));
    for (uint32_t i = 0; i < 20000; ++i) {
        WireFrame frame;
        ASSERT_TRUE(stream.next_frame(&frame));
        ASSERT_EQ(frame.magic, kMagic);
        // At full speed the numbers must still be consecutive, so no frame may be dropped when the
        // reader falls behind.
        ASSERT_EQ(frame.value0, i);
        ASSERT_EQ(frame.length, 64u);
        // Samples one frame in 997, from 0 to 19940, which makes 21 checksums instead of 20000.
        if (i % 997 == 0) {
            ASSERT_EQ(frame.value4, kiv::test::zlib_crc(frame.payload));
            uint32_t seq, channel;
            // A flood payload starts with the sequence number and then the channel, four bytes
            // each, read here in the host's byte order.
            std::memcpy(&seq, frame.payload.data(), 4);
            std::memcpy(&channel, frame.payload.data() + 4, 4);
            EXPECT_EQ(seq, i);
            EXPECT_EQ(channel, 3u);
        }
    }
    // Each frame counts as 96 bytes, 32 of header and 64 of payload, so at least 1,920,000 bytes
    // must have been counted.
    EXPECT_GE(sim().counter("/streams/3/bytes"), 20000u * 96u);
}

TEST_F(SimTest, FloodCanBeSwitchedAtRunTime)
{
    json answer = sim().control({{"cmd", "stream"}, {"flood", 16}, {"rates", {{"1", 10}}}});
    ASSERT_TRUE(answer["ok"]);
    EXPECT_EQ(answer["status"]["stream"]["flood"], 16);
    StreamClient stream(port(), 1);
    std::string head;
    ASSERT_TRUE(stream.read_head(&head));
    WireFrame frame;
    ASSERT_TRUE(stream.next_frame(&frame));
    // A normal frame on channel 1 has 24 bytes, so 16 shows that the flood size took effect
    // without a restart.
    EXPECT_EQ(frame.length, 16u);
    // Channel 9 is not one the device has, so the whole command is refused.
    EXPECT_FALSE(sim().control({{"cmd", "stream"}, {"rates", {{"9", 10}}}})["ok"]);
}

// Stream faults, each on a fresh connection.
class StreamFault : public SimTest {
protected:
    // Call this after injecting the fault, so that the new connection meets it. The stream is
    // returned by value; moving a TcpClient clears the source's descriptor, so the socket is not
    // closed on the way out. EXPECT is used because ASSERT works only in functions returning void.
    StreamClient open(int channel)
    {
        StreamClient stream(port(), channel);
        std::string head;
        EXPECT_TRUE(stream.read_head(&head));
        return stream;
    }
};

TEST_F(StreamFault, GarbageBeforeTheFirstMagicHoldsPartialMagicsOnly)
{
    ASSERT_TRUE(sim().inject_fault("garbage_before_magic", 40));
    StreamClient stream = open(0);
    std::string noise;
    // The garbage comes after the reply head. Reading exactly 40 bytes leaves the stream at the
    // first frame's header, so next_frame can be used below.
    ASSERT_TRUE(stream.socket().read_exact(40, &noise));
    EXPECT_EQ(noise.find("\x33\xcc\xcc\x33"), std::string::npos);
    // The noise includes the first three magic bytes without the fourth, which tests a reader that
    // has to give up a partial match and go on searching.
    EXPECT_NE(noise.find("\x33\xcc\xcc"), std::string::npos);
    WireFrame frame;
    ASSERT_TRUE(stream.next_frame(&frame));
    EXPECT_EQ(frame.magic, kMagic);
    EXPECT_EQ(frame.value0, 0u);
}

TEST_F(StreamFault, WrongMagicAfterKFramesThenGoodFramesAgain)
{
    ASSERT_TRUE(sim().inject_fault("wrong_magic", 2));
    StreamClient stream = open(1);
    // The value 2 lets two good frames through, so the third is damaged, in one byte only. The
    // good fourth frame shows that the frame boundaries were kept.
    const uint32_t expected[] = {kMagic, kMagic, 0x34CCCC33, kMagic};
    for (uint32_t magic : expected) {
        WireFrame frame;
        ASSERT_TRUE(stream.next_frame(&frame));
        EXPECT_EQ(frame.magic, magic);
    }
}

struct LengthCase {
    const char* name;
    // Wide enough to compare with the unsigned header field and to be passed on as a JSON number.
    long long length;
    // Good frames sent before the damaged one, which is also its sequence number: 0 hits the first
    // frame.
    int after;
};

class FrameLengthFault : public StreamFault, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(FrameLengthFault, OneFrameCarriesTheGivenLength)
{
    ASSERT_TRUE(sim().inject_fault("frame_length", GetParam().length, 0, {{"after", GetParam().after}}));
    StreamClient stream = open(1);
    // Reads one frame past the damaged one. With after = 2 it reads frames 0 to 3, and frame 3
    // must be back at 24 bytes.
    for (int i = 0; i <= GetParam().after + 1; ++i) {
        WireFrame frame;
        ASSERT_TRUE(stream.next_frame(&frame, 10000)) << "frame " << i;
        EXPECT_EQ(frame.value0, static_cast<uint32_t>(i));
        EXPECT_EQ(frame.length, i == GetParam().after ? GetParam().length : 24) << "frame " << i;
        // The checksum matches the payload at its altered size too, so the length is the only
        // thing unusual about the frame. For an empty payload the CRC-32 is 0.
        EXPECT_EQ(frame.value4, kiv::test::zlib_crc(frame.payload));
    }
}

// The large lengths are 5 * 1024 * 1024 and one byte more. The simulator has to send both, each
// with as many payload bytes as the header says.
INSTANTIATE_TEST_SUITE_P(Lengths, FrameLengthFault,
                         ::testing::Values(LengthCase{"zero_first", 0, 0}, LengthCase{"zero_later", 0, 2},
                                           LengthCase{"max_later", 5242880, 1}, LengthCase{"max_first", 5242880, 0},
                                           LengthCase{"one_above", 5242881, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamFault, CloseMidFrameSendsHalfAFrameAfterKFrames)
{
    ASSERT_TRUE(sim().inject_fault("close_mid_frame", 2));
    StreamClient stream = open(1);
    WireFrame frame;
    ASSERT_TRUE(stream.next_frame(&frame));
    ASSERT_TRUE(stream.next_frame(&frame));
    bool closed = false;
    std::string rest = stream.socket().read_until_close(3000, &closed);
    EXPECT_TRUE(closed);
    // Half of a 56-byte frame is 28 bytes, so the cut falls inside the 32-byte header and no
    // payload arrives.
    EXPECT_EQ(rest.size(), (32u + 24u) / 2);
    EXPECT_EQ(rest.substr(0, 4), "\x33\xcc\xcc\x33");
}

TEST_F(StreamFault, StallStreamFallsSilentAfterKFrames)
{
    // 1.5 s more stall than the silence checked, room for a slow machine
    // between the second frame going out and this thread looking.
    ASSERT_TRUE(sim().inject_fault("stall_stream", 2500, 0, {{"after", 2}}));
    StreamClient stream = open(1);
    WireFrame frame;
    ASSERT_TRUE(stream.next_frame(&frame));
    ASSERT_TRUE(stream.next_frame(&frame));
    EXPECT_TRUE(stream.socket().silent_for(1000));
    // About 1500 ms of the stall remain at this point, well within the 3000 ms limit.
    ASSERT_TRUE(stream.next_frame(&frame, 3000));
    // The stall delays the third frame but does not skip it.
    EXPECT_EQ(frame.value0, 2u);
}

TEST_F(StreamFault, TrickleSendsOneByteAtATime)
{
    ASSERT_TRUE(sim().inject_fault("trickle_stream", 20));
    // open() is not used because it waits for the whole head, and the trickle already slows the
    // head down.
    StreamClient stream(port(), 1);
    std::string early;
    stream.socket().read_exact(100, &early, 300);
    EXPECT_LT(early.size(), 40u);
    // The head is 59 bytes long, so the fewer than 40 bytes allowed above all belong to it and can
    // be compared with its start.
    EXPECT_EQ(std::string(kStreamHead).compare(0, early.size(), early), 0);
}

TEST_F(StreamFault, ChannelFilterAndCountLimitWhichConnectionsAreHit)
{
    ASSERT_TRUE(sim().inject_fault("wrong_magic", 0, 0, {{"channel", 1}, {"count", 1}}));
    WireFrame frame;
    // Channel 0 connects first, while the fault is still armed. If the channel filter were
    // ignored, this connection would be hit and could use up the count meant for the next one.
    StreamClient other = open(0);
    ASSERT_TRUE(other.next_frame(&frame));
    EXPECT_EQ(frame.magic, kMagic) << "another channel is untouched";
    StreamClient hit = open(1);
    ASSERT_TRUE(hit.next_frame(&frame));
    // The value 0 means no good frames come first, so the very first frame carries the wrong
    // magic.
    EXPECT_NE(frame.magic, kMagic);
    StreamClient next = open(1);
    ASSERT_TRUE(next.next_frame(&frame));
    EXPECT_EQ(frame.magic, kMagic) << "count 1 hits one connection";
}

}  // namespace
