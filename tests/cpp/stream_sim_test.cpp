// kiv::Stream against the simulated device: frames to a handler and through
// the queue, the queue's overflow, health counters, and that no handler runs
// once a destructor has returned, whichever object goes first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <kiv/kiv.hpp>

#include "sim_device_fixture.h"
#include "sim_process.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// CRC-32 (IEEE), which kiv-sim puts into value4 of every frame.
uint32_t crc32(const uint8_t* data, size_t size)
{
    // The register starts with all bits set and is inverted at the end, as CRC-32 prescribes. With
    // size 0 the loop is skipped and the result is ~0xFFFFFFFF, which is 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // One bit per round, lowest first. 0u - (crc & 1u) is all ones when the bit shifted out is
        // 1 and zero when it is 0, so the polynomial is mixed in only for a 1, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Polls every 10 ms until the condition holds or the limit has passed. The condition is tested
// before the clock, so one that already holds succeeds even with a limit of zero.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
{
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class CppStreamSim : public kiv::test::SimDeviceFixture {
protected:
    // The image width of 64 is what HandlerSeesEveryFrameInOrder expects in value2, so the two
    // must change together.
    CppStreamSim() : SimDeviceFixture({"--quiet", "--rate", "1=500", "--image-size", "64x32"}) {}
};

// What a handler saw, guarded: it runs on the stream's thread.
struct Seen {
    // Guards frames only. The two members below are atomics because the test and the handler touch
    // them without this lock.
    std::mutex mutex;
    std::vector<kiv::Frame> frames;
    // Set by a test once the stream or its device is gone; each handler call that begins later is
    // counted in after_finish.
    std::atomic<bool> finished{false};
    std::atomic<int> after_finish{0};

    kiv::Stream::Handler handler()
    {
        // The handler keeps a pointer to this object, so a Seen has to outlive the stream. The
        // tests declare it before the stream, which makes it the later one to be destroyed.
        return [this](const kiv::FrameView& view) {
            if (finished) ++after_finish;
            // The copy is made before the lock is taken, to hold it only for the push. The
            // received time is not copied, so only frames from a queue can be compared by it.
            kiv::Frame copy;
            copy.channel = view.channel;
            copy.header = view.header;
            copy.payload.assign(view.payload, view.payload + view.size);
            std::lock_guard<std::mutex> lock(mutex);
            frames.push_back(std::move(copy));
        };
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
};

void expect_intact(const kiv::Frame& frame, int channel)
{
    EXPECT_EQ(frame.channel, channel);
    // A failed ASSERT leaves this helper but not the test that called it; here it keeps the
    // checksum from being compared for a payload of the wrong length.
    ASSERT_EQ(frame.payload.size(), frame.header.length);
    EXPECT_EQ(crc32(frame.payload.data(), frame.payload.size()), frame.header.value4);
}

TEST_F(CppStreamSim, HandlerSeesEveryFrameInOrder)
{
    Seen seen;
    kiv::Result<kiv::Stream> stream = device_->open_stream(2, seen.handler());
    ASSERT_TRUE(stream) << stream.error().message();
    EXPECT_EQ(stream->channel(), 2);
    ASSERT_TRUE(wait_until([&] { return seen.count() >= 5; }));
    // Closing first makes the counters and the list of frames final; otherwise frames arriving
    // between the reads would upset the exact comparisons below.
    stream->close();
    const kiv::StreamHealth health = stream->health();
    EXPECT_FALSE(health.open);

    // Held to the end of the test, so seen.count() must not be called from here on: it would lock
    // the same mutex again.
    std::lock_guard<std::mutex> lock(seen.mutex);
    uint64_t bytes = 0;
    for (size_t i = 0; i < seen.frames.size(); ++i) {
        expect_intact(seen.frames[i], 2);
        EXPECT_EQ(seen.frames[i].header.value2, 64u);  // image width
        if (i > 0) {
            // Sequence numbers that rise by exactly one show that no frame was lost or repeated.
            // The first number itself is left open.
            EXPECT_EQ(seen.frames[i].header.value0, seen.frames[i - 1].header.value0 + 1);
        }
        bytes += seen.frames[i].payload.size();
    }
    EXPECT_EQ(health.frames, seen.frames.size());
    EXPECT_EQ(health.bytes, bytes);
    EXPECT_EQ(health.dropped, 0u);
    EXPECT_NE(health.last_frame, Clock::time_point{});
    // The stream is closed by now, yet the answer is NoQueue and not Closed: lacking a queue takes
    // precedence.
    EXPECT_EQ(stream->next(1ms).error().kind, kiv::Errc::NoQueue);
}

TEST_F(CppStreamSim, QueueHandsOutOwnedFramesInOrder)
{
    // Room for 64 frames lets the reader fall behind for a while without a drop, which would show
    // as a gap in value0 and in the dropped counter.
    kiv::Result<kiv::Stream> stream = device_->open_stream(0, kiv::Queue{64});
    ASSERT_TRUE(stream) << stream.error().message();
    std::vector<kiv::Frame> frames;
    while (frames.size() < 20) {
        kiv::Result<kiv::Frame> frame = stream->next(5s);
        ASSERT_TRUE(frame) << frame.error().message();
        frames.push_back(std::move(frame).value());
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        expect_intact(frames[i], 0);
        if (i == 0) continue;
        EXPECT_EQ(frames[i].header.value0, frames[i - 1].header.value0 + 1);
        // Equal times are allowed, since two frames can arrive within one tick of the clock.
        EXPECT_GE(frames[i].received, frames[i - 1].received);
    }
    EXPECT_EQ(stream->health().dropped, 0u);
}

// A queue of two that nobody reads keeps the two newest frames and counts
// every frame it pushed out.
TEST_F(CppStreamSim, FullQueueDropsTheOldestAndCountsIt)
{
    kiv::Result<kiv::Stream> stream = device_->open_stream(1, kiv::Queue{2});
    ASSERT_TRUE(stream) << stream.error().message();
    ASSERT_TRUE(wait_until([&] { return stream->health().frames >= 50; }));
    // Stops the counting before the snapshot, so that the sums are exact: with 50 frames
    // delivered, 48 must have been dropped and 2 queued.
    stream->close();
    const kiv::StreamHealth health = stream->health();
    EXPECT_EQ(health.queued, 2u);
    EXPECT_EQ(health.dropped, health.frames - 2);

    // Closing does not empty the queue: both kept frames can still be taken without waiting, and
    // only then does next report Closed.
    kiv::Result<kiv::Frame> first = stream->next(0ms);
    kiv::Result<kiv::Frame> second = stream->next(0ms);
    ASSERT_TRUE(first && second);
    expect_intact(*first, 1);
    EXPECT_EQ(second->header.value0, first->header.value0 + 1);
    // The first frame the stream delivered has sequence number 0 or more;
    // the kept ones are the last two of health.frames.
    EXPECT_GE(first->header.value0, health.frames - 2);
    kiv::Result<kiv::Frame> none = stream->next(0ms);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, kiv::Errc::Closed);
}

TEST_F(CppStreamSim, NextTimesOutAndWakesWhenClosed)
{
    // With this fault opening the stream still succeeds but no frame arrives, so next has to wait
    // out its full 200 ms.
    ASSERT_TRUE(sim_.inject_fault("refuse_command"));
    kiv::Result<kiv::Stream> stream = device_->open_stream(3, kiv::Queue{});
    ASSERT_TRUE(stream);
    const auto start = Clock::now();
    kiv::Result<kiv::Frame> none = stream->next(200ms);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, kiv::Errc::Timeout);
    EXPECT_GE(Clock::now() - start, 200ms);

    // Closes the stream from another thread while this one is blocked in next.
    std::thread closer([&] {
        std::this_thread::sleep_for(100ms);
        stream->close();
    });
    // The 30 s are longer than the 10 s allowed below, so the test can pass only if close wakes
    // the waiting call.
    kiv::Result<kiv::Frame> closed = stream->next(30s);
    // Joined before any ASSERT can leave the test, because destroying a thread that is still
    // joinable terminates the program.
    closer.join();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind, kiv::Errc::Closed);
    EXPECT_LT(Clock::now() - start, 10s);
}

TEST_F(CppStreamSim, OneStreamPerChannelAndEachGetsItsOwn)
{
    kiv::Result<kiv::Stream> pose = device_->open_stream(0, kiv::Queue{});
    kiv::Result<kiv::Stream> imu = device_->open_stream(1, kiv::Queue{});
    ASSERT_TRUE(pose && imu);
    // The refused second opening must not disturb the first stream, which the loop below goes on
    // reading.
    kiv::Result<kiv::Stream> again = device_->open_stream(1, kiv::Queue{});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, kiv::Errc::ChannelInUse);
    for (int i = 0; i < 5; ++i) {
        kiv::Result<kiv::Frame> p = pose->next(5s);
        kiv::Result<kiv::Frame> m = imu->next(5s);
        ASSERT_TRUE(p && m);
        expect_intact(*p, 0);
        expect_intact(*m, 1);
    }
    // Once closed, the channel can be opened again.
    imu->close();
    // The closed imu object still exists here: close alone frees the channel, not the destructor.
    kiv::Result<kiv::Stream> reopened = device_->open_stream(1, kiv::Queue{});
    ASSERT_TRUE(reopened) << reopened.error().message();
    EXPECT_TRUE(reopened->next(5s));
}

TEST_F(CppStreamSim, NoHandlerRunsAfterTheStreamDestructor)
{
    Seen seen;
    {
        kiv::Result<kiv::Stream> stream = device_->open_stream(1, seen.handler());
        ASSERT_TRUE(stream);
        ASSERT_TRUE(wait_until([&] { return seen.count() >= 10; }));
    }
    // Set only after the block has destroyed the stream, so calls made while the destructor was
    // still running do not count. The pause then gives a stray call time to show itself.
    seen.finished = true;
    // A window for a handler call that must never come: a slow machine can
    // only delay a wrong one past it, never fail a correct stream.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(seen.after_finish.load(), 0);
    EXPECT_TRUE(device_->is_open());
}

// The Device goes first: it closes its streams, after which no handler runs;
// the Stream stays a closed object whose queued frames can still be taken.
TEST_F(CppStreamSim, DeviceDestroyedBeforeItsStreams)
{
    Seen seen;
    std::atomic<int> states_after{0};
    // Set after the Device is gone, so states reported while it closes are not counted, only later
    // ones.
    std::atomic<bool> device_gone{false};
    kiv::LoginOptions options;
    options.port = sim_.command_port();
    options.on_state = [&](kiv::State) {
        if (device_gone) ++states_after;
    };
    kiv::Result<kiv::Device> device = kiv::Device::login(options);
    ASSERT_TRUE(device);
    kiv::Result<kiv::Stream> handled = device->open_stream(1, seen.handler());
    kiv::Result<kiv::Stream> queued = device->open_stream(0, kiv::Queue{4});
    ASSERT_TRUE(handled && queued);
    // Waiting for a queued frame as well guarantees that there is one left to take after the
    // Device is destroyed.
    ASSERT_TRUE(wait_until([&] { return seen.count() >= 5 && queued->health().queued >= 1; }));

    {
        // Takes the Device out of its Result and destroys it at the end of this block, while both
        // Stream objects live on.
        kiv::Device gone = std::move(device).value();
    }
    seen.finished = true;
    device_gone = true;
    EXPECT_FALSE(handled->is_open());
    EXPECT_FALSE(queued->is_open());
    // A window for callbacks that must never come (see above).
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(seen.after_finish.load(), 0);
    EXPECT_EQ(states_after.load(), 0);

    EXPECT_TRUE(queued->next(0ms));
    // Ends because a closed stream receives nothing new: at most the remaining frames of the
    // four-place queue come out.
    while (queued->next(0ms)) {}
    EXPECT_EQ(queued->next(0ms).error().kind, kiv::Errc::Closed);
    handled->close();  // already closed: nothing happens
}

// A Device moved while its streams run keeps them running.
TEST_F(CppStreamSim, MovingTheDeviceKeepsItsStreams)
{
    kiv::Result<kiv::Stream> stream = device_->open_stream(1, kiv::Queue{});
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->next(5s));
    kiv::Device moved = std::move(*device_);
    // Destroys the moved-from Device, which must not close the streams that now belong to the
    // other one. TearDown needs only the simulator, so an empty device_ does no harm there.
    device_.reset();
    ASSERT_TRUE(stream->next(5s));
    EXPECT_TRUE(stream->is_open());
    kiv::Stream other = std::move(stream).value();
    ASSERT_TRUE(other.next(5s));
    // The Device closes its stream even though the Stream object was moved after opening.
    moved.close();
    EXPECT_FALSE(other.is_open());
}

// The stream thread reconnects after a dropped connection; the host only
// sees a pause and the counters go on.
TEST_F(CppStreamSim, DroppedStreamConnectionOnlyPauses)
{
    kiv::Result<kiv::Stream> stream = device_->open_stream(1, kiv::Queue{1024});
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->next(5s));
    ASSERT_TRUE(sim_.control({{"cmd", "drop"}, {"what", "stream"}})["ok"].get<bool>());
    const uint64_t before = stream->health().frames;
    // Both conditions are needed: a second connection proves the reconnect, and more than ten
    // further frames prove that the counter went on from its old value. With 40 before, it has to
    // reach 51.
    ASSERT_TRUE(wait_until(
        [&] { return sim_.counter("/streams/1/connections") >= 2 && stream->health().frames > before + 10; }));
    EXPECT_TRUE(stream->is_open());
}

}  // namespace
