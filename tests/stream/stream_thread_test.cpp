// The stream thread against a scripted loopback device: synchronisation,
// length limits, reconnection with "Bye", and what the callback is handed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "scripted_peer.h"
#include "stream/stream_fixture.h"

namespace kiv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kChannel = 7;
constexpr auto kFrameWait = 15s;
const std::string kReplyHead = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";

// A connection that answers the stream request with `bytes` and then stays open.
Script serve(const std::string& bytes, int then_wait_ms = 30000)
{
    return {Step::read_until("\r\n\r\n"), Step::send(bytes), Step::wait(then_wait_ms)};
}

class StreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { net_kiv_sdk_init(); }

    void start(std::vector<Script> scripts)
    {
        peer_ = std::make_unique<ScriptedPeer>(std::move(scripts));
        fill_loopback_handle(handle_, peer_->port(), &log_);
        stream_ = std::make_unique<OpenStream>(&handle_, kChannel, FrameLog::callback);
        ASSERT_NE(stream_->get(), nullptr);
    }

    // The stream's first connection said "Bye" and a second one asked again,
    // byte for byte as the first did.
    void expect_reconnected_with_bye()
    {
        ASSERT_TRUE(peer_->wait_connections(2, kFrameWait));
        EXPECT_TRUE(peer_->wait_received(
            0, [](const std::string& b) { return b.size() >= 3 && b.substr(b.size() - 3) == "Bye"; }, 5s))
            << "first connection received: " << peer_->received(0);
        EXPECT_TRUE(peer_->wait_received(
            1, [](const std::string& b) { return !b.empty(); }, 5s));
        const std::string request = stream_request(kChannel);
        EXPECT_EQ(peer_->received(0), request + "Bye");
        EXPECT_EQ(peer_->received(1).substr(0, request.size()), request);
    }

    // Declared in this order so that the stream is closed before its peer.
    FrameLog log_;
    net_kiv_handle handle_;
    std::unique_ptr<ScriptedPeer> peer_;
    std::unique_ptr<OpenStream> stream_;
};

// --- What comes before the first magic is skipped ------------------------

struct LeadCase {
    const char* name;
    std::string lead;
};

void PrintTo(const LeadCase& c, std::ostream* os) { *os << c.name; }

class StreamLeadTest : public StreamTest, public ::testing::WithParamInterface<LeadCase> {};

TEST_P(StreamLeadTest, SkipsBytesBeforeTheFirstMagicAndDeliversEveryFieldOfTheFrame)
{
    const FrameFields fields{0x01020304u, -1234.5678e-3, 0xA1B2C3D4u, 0x7FFFFFFFu, 0xFFFFFFFFu};
    start({serve(GetParam().lead + wire_frame(40, 9, fields) + wire_frame(3, 200))});

    ASSERT_TRUE(log_.wait_frames(2, kFrameWait));
    const auto frames = log_.frames();
    const DeliveredFrame& first = frames[0];
    EXPECT_EQ(first.channel, kChannel);
    EXPECT_EQ(first.user_data, &log_);
    EXPECT_EQ(first.info.value0, fields.value0);
    EXPECT_EQ(first.info.value1, fields.value1);
    EXPECT_EQ(first.info.value2, fields.value2);
    EXPECT_EQ(first.info.value3, fields.value3);
    EXPECT_EQ(first.info.value4, fields.value4);
    EXPECT_EQ(first.info.length, 40u);
    EXPECT_EQ(first.payload, counting_payload(40, 9));
    EXPECT_TRUE(first.zero_tail);
    EXPECT_EQ(frames[1].payload, counting_payload(3, 200));
    EXPECT_EQ(peer_->connections(), 1u);
    EXPECT_EQ(peer_->received(0), stream_request(kChannel));
}

INSTANTIATE_TEST_SUITE_P(
    Leads, StreamLeadTest,
    // 0x33 is also the character '3', and the magic reads the same both ways:
    // a lead must not itself contain 33 CC CC 33 nor end in a prefix of it
    // that the real magic would complete early.
    ::testing::Values(LeadCase{"Nothing", ""}, LeadCase{"ReplyHead", kReplyHead},
                      // On the wire: ... 33 CC 33 CC CC 33, a false start right before the magic.
                      LeadCase{"GarbageAndPartialMagic", kReplyHead + std::string("\x01\xFF\x33\x00\x33\xCC", 6)},
                      LeadCase{"ThreeBytesOfMagic", "\x33\xCC\xCC" + std::string(1, '\0') + "HTTP 333"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The first frame after a connection: 1 <= length < 5242880 -----------

class StreamFirstLengthTest : public StreamTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(StreamFirstLengthTest, OutOfRangeFirstLengthSaysByeAndAsksAgain)
{
    start({serve(kReplyHead + wire_header(GetParam()) + wire_frame(5, 50)), serve(kReplyHead + wire_frame(6, 60))});

    expect_reconnected_with_bye();
    ASSERT_TRUE(log_.wait_frames(1, kFrameWait));
    EXPECT_EQ(log_.frames()[0].payload, counting_payload(6, 60)) << "nothing of the first connection is delivered";
}

INSTANTIATE_TEST_SUITE_P(Lengths, StreamFirstLengthTest, ::testing::Values(0u, NET_KIV_MAX_PAYLOAD));

// --- Frames after the first: 0 <= length <= 5242880, magic at once --------

struct LaterFrameCase {
    const char* name;
    std::string second;  // sent after a good first frame
    bool delivered;      // the second frame reaches the callback
    uint32_t delivered_length;
};

void PrintTo(const LaterFrameCase& c, std::ostream* os) { *os << c.name; }

class StreamLaterFrameTest : public StreamTest, public ::testing::WithParamInterface<LaterFrameCase> {};

TEST_P(StreamLaterFrameTest, LaterFrameIsDeliveredOrLeadsToReconnection)
{
    const LaterFrameCase& c = GetParam();
    const std::string after = wire_frame(4, 90);
    start({serve(wire_frame(8, 1) + c.second + after), serve(wire_frame(2, 70))});

    if (c.delivered) {
        ASSERT_TRUE(log_.wait_frames(3, kFrameWait));
        const auto frames = log_.frames();
        EXPECT_EQ(frames[1].info.length, c.delivered_length);
        EXPECT_EQ(frames[1].payload, counting_payload(c.delivered_length, 33));
        EXPECT_TRUE(frames[1].zero_tail);
        EXPECT_EQ(frames[2].payload, counting_payload(4, 90));
        EXPECT_EQ(peer_->connections(), 1u);
    } else {
        expect_reconnected_with_bye();
        ASSERT_TRUE(log_.wait_frames(2, kFrameWait));
        const auto frames = log_.frames();
        EXPECT_EQ(frames[0].payload, counting_payload(8, 1));
        EXPECT_EQ(frames[1].payload, counting_payload(2, 70)) << "no resynchronisation on the first connection";
    }
}

std::string with_magic(uint32_t magic) { return wire_header(4, {}, magic) + counting_payload(4, 33); }

INSTANTIATE_TEST_SUITE_P(
    Frames, StreamLaterFrameTest,
    ::testing::Values(
        LaterFrameCase{"LengthZero", wire_frame(0, 33), true, 0},
        LaterFrameCase{"LengthMax", wire_frame(NET_KIV_MAX_PAYLOAD, 33), true, NET_KIV_MAX_PAYLOAD},
        LaterFrameCase{"LengthAboveMax", wire_header(NET_KIV_MAX_PAYLOAD + 1) + counting_payload(64, 33), false, 0},
        LaterFrameCase{"WrongMagic", with_magic(0x33CCCC34u), false, 0},
        // The magic one byte late: after the first frame nothing is searched for.
        LaterFrameCase{"MagicOneByteLate", std::string(1, '\0') + with_magic(NET_KIV_FRAME_MAGIC), false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Payload clearing ------------------------------------------------------

TEST_F(StreamTest, BytesPastEveryPayloadReadAsZeroAlsoAfterLargerFrames)
{
    const std::vector<uint32_t> lengths = {1000000, 10, 0, NET_KIV_MAX_PAYLOAD, 1, 4096};
    std::string frames;
    for (size_t i = 0; i < lengths.size(); ++i) frames += wire_frame(lengths[i], static_cast<unsigned char>(i + 1));
    start({serve(frames)});

    ASSERT_TRUE(log_.wait_frames(lengths.size(), kFrameWait));
    const auto delivered = log_.frames();
    for (size_t i = 0; i < lengths.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(delivered[i].payload, counting_payload(lengths[i], static_cast<unsigned char>(i + 1)));
        EXPECT_TRUE(delivered[i].zero_tail);
    }
}

TEST_F(StreamTest, PayloadCutByTheDeviceIsNotDeliveredAndLeavesNoBytesBehind)
{
    // The second frame breaks off after 300000 of its 600000 bytes; the first
    // frame on the next connection is short and must see zeros behind it.
    const std::string cut = wire_header(600000) + std::string(300000, '\x5A');
    start(
        {{Step::read_until("\r\n\r\n"), Step::send(wire_frame(16, 1) + cut), Step::close()}, serve(wire_frame(20, 2))});

    ASSERT_TRUE(log_.wait_frames(2, kFrameWait));
    const auto frames = log_.frames();
    EXPECT_EQ(frames[1].payload, counting_payload(20, 2));
    EXPECT_TRUE(frames[1].zero_tail);
    EXPECT_EQ(peer_->received(1), stream_request(kChannel));
}

// --- Silence and stopping --------------------------------------------------

struct SilenceCase {
    const char* name;
    std::string before_silence;
};

void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

class StreamSilenceTest : public StreamTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(StreamSilenceTest, DeviceSilentForThreeSecondsCausesReconnection)
{
    start({serve(GetParam().before_silence), serve(wire_frame(3, 3))});
    ASSERT_TRUE(peer_->wait_connections(1, kFrameWait));
    const auto first_connection = Clock::now();

    expect_reconnected_with_bye();
    const auto silence = Clock::now() - first_connection;
    EXPECT_GE(silence, 2500ms) << "a receive waits 3 s before giving up";
    EXPECT_LT(silence, 10s);
}

INSTANTIATE_TEST_SUITE_P(Phases, StreamSilenceTest,
                         ::testing::Values(SilenceCase{"WhileSynchronising", kReplyHead},
                                           SilenceCase{"MidHeader", wire_frame(5, 5) + wire_header(5).substr(0, 20)},
                                           SilenceCase{"MidPayload", wire_frame(5, 5) + wire_header(50) + "abc"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamTest, DisconnectWhileStreamingClosesWithoutBye)
{
    start({serve(wire_frame(12, 4))});
    ASSERT_TRUE(log_.wait_frames(1, kFrameWait));

    EXPECT_EQ(stream_->close(), 1);
    ASSERT_TRUE(peer_->wait_client_close(0, 5s));
    EXPECT_EQ(peer_->received(0), stream_request(kChannel));
    EXPECT_EQ(peer_->connections(), 1u);
}

// Reaches the stream while it waits in the middle of a payload.
TEST_F(StreamTest, DisconnectDuringAReceiveReturnsWithinTheReceiveWait)
{
    start({serve(wire_frame(5, 5) + wire_header(100))});
    ASSERT_TRUE(log_.wait_frames(1, kFrameWait));

    const auto before = Clock::now();
    EXPECT_EQ(stream_->close(), 1);
    EXPECT_LT(Clock::now() - before, 5s);
    EXPECT_EQ(log_.size(), 1u);
}

}  // namespace
}  // namespace kiv::test
