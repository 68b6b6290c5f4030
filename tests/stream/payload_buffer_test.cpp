// The payload buffer's clearing: whatever sequence of frames (and receives
// broken off part-way) came before, the bytes past the next length are zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "stream/payload_buffer.h"

using namespace kiv::stream;

namespace kiv::stream {
namespace {

bool zero_from(const unsigned char* bytes, size_t from)
{
    return std::all_of(bytes + from, bytes + NET_KIV_MAX_PAYLOAD, [](unsigned char b) { return b == 0; });
}

struct Receive {
    size_t length;
    size_t written;  // bytes the receive got before it ended (== length when complete)
};

void PrintTo(const Receive& r, std::ostream* os) { *os << r.length << "/" << r.written; }

class StreamPayloadBufferSequenceTest : public ::testing::TestWithParam<std::vector<Receive>> {};

TEST_P(StreamPayloadBufferSequenceTest, BytesPastEachLengthAreZeroWhenTheReceiveStarts)
{
    PayloadBuffer buffer;
    ASSERT_TRUE(buffer.valid());
    ASSERT_TRUE(zero_from(buffer.data(), 0));
    for (const Receive& receive : GetParam()) {
        SCOPED_TRACE("length " + std::to_string(receive.length));
        unsigned char* destination = buffer.prepare(receive.length);
        ASSERT_EQ(destination, buffer.data());
        EXPECT_TRUE(zero_from(destination, receive.length));
        std::memset(destination, 0xA5, receive.written);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, StreamPayloadBufferSequenceTest,
    ::testing::Values(std::vector<Receive>{{10, 10}, {5, 5}, {0, 0}, {1, 1}},
                      std::vector<Receive>{{NET_KIV_MAX_PAYLOAD, NET_KIV_MAX_PAYLOAD}, {64, 64}, {0, 0}},
                      // A large receive that broke off, then smaller complete ones.
                      std::vector<Receive>{{4000000, 123456}, {100000, 100000}, {200, 200}, {300000, 300000}},
                      // Growing frames never need clearing, shrinking ones do.
                      std::vector<Receive>{{1, 1}, {1000, 1000}, {NET_KIV_MAX_PAYLOAD, NET_KIV_MAX_PAYLOAD}, {2, 2}}));

TEST(StreamPayloadBufferTest, RandomFramesKeepTheTailZero)
{
    PayloadBuffer buffer;
    ASSERT_TRUE(buffer.valid());
    std::mt19937 random(42);
    std::uniform_int_distribution<size_t> length_of(0, 70000);
    for (int frame = 0; frame < 40; ++frame) {
        const size_t length = length_of(random);
        unsigned char* destination = buffer.prepare(length);
        ASSERT_TRUE(zero_from(destination, length)) << "frame " << frame;
        std::memset(destination, 0xFF, std::uniform_int_distribution<size_t>(0, length)(random));
    }
}

TEST(StreamPayloadBufferTest, NoBufferWhenAllocationFails)
{
    PayloadBuffer buffer([] { return std::unique_ptr<unsigned char[]>(); });
    EXPECT_FALSE(buffer.valid());
}

}  // namespace
}  // namespace kiv::stream
