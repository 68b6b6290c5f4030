// kiv::Stream::next_batched (StreamCore underneath): a consumer that takes
// queued frames many under one lock gets the frames, drops, queued counts
// and end that next() gives, while the stream's thread keeps delivering.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <kiv/detail/stream_core.hpp>

namespace {

using kiv::detail::StreamCore;
using namespace std::chrono_literals;

std::unique_ptr<StreamCore> queue_core(std::size_t capacity)
{
    return std::make_unique<StreamCore>(1, StreamCore::Handler{}, capacity,
                                        std::make_shared<const kiv::ChannelLayout>());
}

void deliver(StreamCore& core, std::uint32_t sequence)
{
    const unsigned char payload[16] = {};
    net_kiv_frame_info info{};
    info.value0 = sequence;
    info.value1 = sequence * 0.001;
    info.length = sizeof payload;
    core.deliver(1, info, payload);
}

// What one take answered: the frame's sequence number, or the error's kind.
std::string answer(const kiv::Result<kiv::Frame>& frame)
{
    if (frame) return std::to_string(frame->sequence());
    return frame.error().kind == kiv::Errc::Timeout  ? "timeout"
           : frame.error().kind == kiv::Errc::Closed ? "closed"
                                                     : "other";
}

struct Script {
    const char* name;
    std::size_t capacity;
    std::size_t batch;
    // d: the stream's thread delivers the next frame; t: the consumer takes
    // one; c: the stream closes.
    const char* steps;
};

// The same script runs against two queues, one read with next(), the other
// with next_batched(): every answer, drop count and queued count must agree.
TEST(StreamBatch, DeliversAndDropsAsNextDoes)
{
    const Script scripts[] = {
        {"taking as fast as frames come", 4, 64, "dtdtdtddtt t"},
        {"overflow while the batch holds frames", 4, 64, "ddddt ddd tttt t"},
        {"every lent frame pushed out", 3, 64, "dddt dddddd ttt t"},
        {"batches smaller than the queue", 8, 2, "dddddddd t ddddd ttttttttt"},
        {"a queue of one", 1, 64, "ddt dd t t"},
        {"closed with frames lent: drained first", 4, 64, "dddt c ttt tt"},
        {"closed and empty", 4, 64, "c t"},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        auto plain = queue_core(script.capacity);
        auto batched = queue_core(script.capacity);
        std::uint32_t sequence = 0;
        for (const char* step = script.steps; *step; ++step) {
            switch (*step) {
            case 'd':
                deliver(*plain, sequence);
                deliver(*batched, sequence);
                ++sequence;
                break;
            case 't': EXPECT_EQ(answer(batched->next_batched(script.batch)), answer(plain->next(0ms))); break;
            case 'c':
                plain->mark_closed();
                batched->mark_closed();
                break;
            default: continue;
            }
            EXPECT_EQ(batched->queued(), plain->queued()) << "after step " << (step - script.steps);
            EXPECT_EQ(batched->dropped.load(), plain->dropped.load()) << "after step " << (step - script.steps);
        }
    }
}

// The stream's thread and the consumer race for the same lent frames: each
// frame is either handed out or counted as dropped, never both, never twice,
// and those handed out come in order.
TEST(StreamBatch, EveryFrameIsTakenOrDroppedOnceUnderARace)
{
    constexpr std::uint32_t frames = 200000;
    auto core = queue_core(16);
    std::thread stream_thread([&] {
        for (std::uint32_t sequence = 0; sequence < frames; ++sequence) deliver(*core, sequence);
        core->mark_closed();
    });
    std::vector<std::uint32_t> taken;
    for (;;) {
        kiv::Result<kiv::Frame> frame = core->next_batched(8);
        if (frame) {
            taken.push_back(frame->sequence());
            continue;
        }
        if (frame.error().kind == kiv::Errc::Closed) break;
        ASSERT_EQ(frame.error().kind, kiv::Errc::Timeout);
        std::this_thread::yield();
    }
    stream_thread.join();
    EXPECT_EQ(taken.size() + core->dropped.load(), frames);
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.back(), frames - 1);  // a full queue keeps the newest
    for (std::size_t i = 1; i < taken.size(); ++i) ASSERT_LT(taken[i - 1], taken[i]) << "at " << i;
    EXPECT_EQ(core->queued(), 0u);
}

}  // namespace
