// One frame sequence fed to the stream thread in every way it can arrive:
// all at once, a byte per send, split at every offset of its first two
// frames, large payloads in pieces. Each way delivers the same frames with
// the same payload bytes and zeros behind them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "scripted_peer.h"
#include "stream/stream_fixture.h"

namespace kiv::test {
namespace {

using namespace std::chrono_literals;

constexpr int kChannel = 3;
const std::string kReplyHead = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
const FrameFields kFields{0xCAFEF00Du, 2.5, 7u, 8u, 9u};

struct Expected {
    uint32_t length;
    unsigned char first;
};

// A reply head, then frames of 40, 3 and 0 bytes, one larger than the
// read-ahead, one of the largest length allowed after the first, and short
// ones behind them.
const std::vector<Expected> kFrames = {{40, 9},  {3, 200},  {0, 0}, {70000, 5}, {NET_KIV_MAX_PAYLOAD, 7},
                                       {20, 11}, {4096, 3}, {1, 99}};

std::string sequence()
{
    std::string bytes = kReplyHead;
    for (const Expected& frame : kFrames) bytes += wire_frame(frame.length, frame.first, kFields);
    return bytes;
}

const size_t kFirstTwoFramesEnd = kReplyHead.size() + 2 * 32 + 40 + 3;

struct Chunking {
    std::string name;
    std::vector<size_t> cuts;  // offsets where one send ends and the next begins
};

void PrintTo(const Chunking& c, std::ostream* os) { *os << c.name; }

// A short pause after every send but the last, so that each send reaches
// the thread as a receive of its own.
Script chunked(const std::vector<size_t>& cuts)
{
    const std::string bytes = sequence();
    Script script{Step::read_until("\r\n\r\n")};
    size_t from = 0;
    for (size_t cut : cuts) {
        script.push_back(Step::send(bytes.substr(from, cut - from)));
        script.push_back(Step::wait(2));
        from = cut;
    }
    script.push_back(Step::send(bytes.substr(from)));
    script.push_back(Step::wait(30000));
    return script;
}

std::vector<Chunking> chunkings()
{
    std::vector<Chunking> all{{"AllAtOnce", {}}};

    Chunking bytewise{"OneBytePerSendUpToTheLargeFrame", {}};
    const size_t large_start = kFirstTwoFramesEnd + 32 + 0;
    for (size_t cut = 1; cut <= large_start + 32 + 8; ++cut) bytewise.cuts.push_back(cut);
    all.push_back(bytewise);

    for (size_t cut = kReplyHead.size() - 2; cut < kFirstTwoFramesEnd; ++cut)
        all.push_back({"SplitAt" + std::to_string(cut), {cut}});

    // The 70000-byte payload in pieces around the 64 KiB read-ahead, and the
    // 5242880-byte one in uneven ones with its header split too.
    const size_t large_payload = large_start + 32;
    const size_t max_start = large_payload + 70000;
    all.push_back({"LargePayloadsInPieces",
                   {large_start + 5, large_payload + 1, large_payload + 65535, large_payload + 65537, max_start + 31,
                    max_start + 32 + 1000000, max_start + 32 + 3333333, max_start + 32 + NET_KIV_MAX_PAYLOAD - 1}});
    return all;
}

class StreamSplitInputTest : public ::testing::TestWithParam<Chunking> {
protected:
    static void SetUpTestSuite() { net_kiv_sdk_init(); }

    // Declared in this order so that the stream is closed before its peer.
    FrameLog log_;
    net_kiv_handle handle_;
    std::unique_ptr<ScriptedPeer> peer_;
    std::unique_ptr<OpenStream> stream_;
};

TEST_P(StreamSplitInputTest, DeliversTheSameFramesWithZeroTails)
{
    peer_ = std::make_unique<ScriptedPeer>(std::vector<Script>{chunked(GetParam().cuts)});
    fill_loopback_handle(handle_, peer_->port(), &log_);
    stream_ = std::make_unique<OpenStream>(&handle_, kChannel, FrameLog::callback);

    ASSERT_TRUE(log_.wait_frames(kFrames.size(), 20s)) << "delivered " << log_.size();
    const auto frames = log_.frames();
    ASSERT_EQ(frames.size(), kFrames.size());
    for (size_t i = 0; i < kFrames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(frames[i].channel, kChannel);
        EXPECT_EQ(frames[i].info.value0, kFields.value0);
        EXPECT_EQ(frames[i].info.value1, kFields.value1);
        EXPECT_EQ(frames[i].info.value4, kFields.value4);
        EXPECT_EQ(frames[i].info.length, kFrames[i].length);
        EXPECT_TRUE(frames[i].payload == counting_payload(kFrames[i].length, kFrames[i].first));
        EXPECT_TRUE(frames[i].zero_tail);
    }
    EXPECT_EQ(peer_->connections(), 1u);
    EXPECT_EQ(peer_->received(0), stream_request(kChannel));
}

INSTANTIATE_TEST_SUITE_P(Chunkings, StreamSplitInputTest, ::testing::ValuesIn(chunkings()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kiv::test
