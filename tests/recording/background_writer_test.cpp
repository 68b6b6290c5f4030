// The writer thread of recordings (recording/background_writer.h) against a
// sink that the test holds in its hand: every frame reaches it in order
// while it keeps up; when it is held up, frames are dropped, counted per
// channel and stored, and the caller is never made to wait; its failures
// show at the next call or at close.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "recording/background_writer.h"
#include "recording/reader.h"
#include "recording/writer.h"

namespace kiv::test {
namespace {

using recording::BackgroundWriter;
using recording::Description;
using recording::DropCounts;
using recording::Format;
using recording::Metadata;
using recording::PoolSize;

constexpr auto kDeadline = std::chrono::seconds(30);

struct Taken {
    int32_t channel;
    uint32_t number;
    std::vector<unsigned char> payload;
};

// What the sink saw and how it behaves, shared between the test and the
// sink (which the writer owns).
struct SinkState {
    std::mutex mutex;
    std::condition_variable changed;
    bool gate_open = true;          // write() waits while it is shut
    uint64_t entered = 0;           // write() calls begun
    std::vector<Taken> frames;      // passed on, in order
    uint64_t fail_at = UINT64_MAX;  // the write() (from 0) that fails with fail_errno
    int fail_errno = 0;
    int close_errno = 0;  // close() fails with it
    Metadata metadata;
    bool closed = false;

    // Waits for `done` with a generous deadline; false when it never came.
    bool wait_for(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kDeadline, done);
    }
    void set_gate(bool open)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            gate_open = open;
        }
        changed.notify_all();
    }
};

// A sink that records in memory and, given a writer, also writes through it.
class FakeSink : public recording::Writer {
public:
    FakeSink(std::shared_ptr<SinkState> state, std::unique_ptr<recording::Writer> file = nullptr)
        : state_(std::move(state)), file_(std::move(file))
    {}
    Format format() const override { return file_ ? file_->format() : Format::kMcap; }
    bool open(const std::string& path, const Description& description) override
    {
        return !file_ || file_->open(path, description);
    }
    bool write(int32_t channel, uint64_t epoch_ns, uint64_t since_start_ns, const net_kiv_frame_info& info,
               const unsigned char* payload) override
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        const uint64_t call = state_->entered++;
        state_->changed.notify_all();
        state_->changed.wait(lock, [&] { return state_->gate_open; });
        if (call == state_->fail_at) {
            error_ = state_->fail_errno;
            return false;
        }
        state_->frames.push_back({channel, info.value0, std::vector<unsigned char>(payload, payload + info.length)});
        state_->changed.notify_all();
        return !file_ || file_->write(channel, epoch_ns, since_start_ns, info, payload);
    }
    bool add_metadata(const std::string& name, const std::map<std::string, std::string>& values) override
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->metadata[name] = values;
        return !file_ || file_->add_metadata(name, values);
    }
    bool close() override
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->closed = true;
        if (state_->close_errno != 0) error_ = state_->close_errno;
        const bool closed = !file_ || file_->close();
        return closed && error_ == 0;
    }
    int error() const override { return error_ != 0 ? error_ : file_ ? file_->error() : 0; }

private:
    std::shared_ptr<SinkState> state_;
    std::unique_ptr<recording::Writer> file_;
    int error_ = 0;
};

std::vector<unsigned char> pattern(size_t size, uint32_t seed)
{
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((i * 131 + seed * 17) >> 2);
    return bytes;
}

net_kiv_frame_info info_of(uint32_t number, size_t size)
{
    net_kiv_frame_info info{};
    info.value0 = number;
    info.value1 = 0.5 * number;
    info.length = static_cast<uint32_t>(size);
    return info;
}

class BackgroundWriterTest : public testing::Test {
protected:
    void TearDown() override { std::remove(path_.c_str()); }

    std::unique_ptr<BackgroundWriter> writer_over(PoolSize pool, std::unique_ptr<recording::Writer> file = nullptr)
    {
        return std::make_unique<BackgroundWriter>(std::make_unique<FakeSink>(state_, std::move(file)), pool);
    }
    bool write(BackgroundWriter& writer, int32_t channel, uint32_t number, size_t size)
    {
        const std::vector<unsigned char> payload = pattern(size, number);
        return writer.write(channel, 1'000 + number, number, info_of(number, size), payload.data());
    }

    const std::string path_ = testing::TempDir() + std::to_string(::getpid()) + "-background.mcap";
    std::shared_ptr<SinkState> state_ = std::make_shared<SinkState>();
};

// Many times round a small pool, sizes from nothing to a fifth of it: with
// the sink never more than two frames behind, nothing may be dropped, and
// every frame must arrive whole and in order, also those that start the
// pool over.
TEST_F(BackgroundWriterTest, KeepsEveryFrameInOrderWhileTheSinkKeepsUp)
{
    const PoolSize pool{16 * 1024, 64};
    auto writer = writer_over(pool);
    ASSERT_TRUE(writer->open(path_, Description{{0, 1, 2}, {}, "kiv test", 0}));
    const std::vector<size_t> sizes{0, 1, 3000, 63, 64, 65, 2500, 1700, 3276, 7};
    const uint32_t count = 400;
    for (uint32_t i = 0; i < count; ++i) {
        ASSERT_TRUE(state_->wait_for([&] { return state_->frames.size() + 2 >= i; })) << "the sink stalled at " << i;
        ASSERT_TRUE(write(*writer, static_cast<int32_t>(i % 3), i, sizes[i % sizes.size()])) << writer->error();
    }
    ASSERT_TRUE(writer->close()) << writer->error();
    EXPECT_EQ(writer->drops(), 0u);
    ASSERT_EQ(state_->frames.size(), count);
    for (uint32_t i = 0; i < count; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(state_->frames[i].channel, static_cast<int32_t>(i % 3));
        EXPECT_EQ(state_->frames[i].number, i);
        EXPECT_TRUE(state_->frames[i].payload == pattern(sizes[i % sizes.size()], i));
    }
    EXPECT_EQ(state_->metadata["kiv.drops"], (std::map<std::string, std::string>{{"0", "0"}, {"1", "0"}, {"2", "0"}}));
}

// The sink is held inside its first write: the frames that fit the pool
// (four slots, the one being written included) wait, the rest are dropped
// and counted on their own channel, and every call returns meanwhile. The
// file, read back, holds the kept frames in order and the counts.
TEST_F(BackgroundWriterTest, DropsCountsAndStoresWhatASlowSinkCannotTake)
{
    auto writer = writer_over(PoolSize{size_t(8) << 20, 4}, recording::make_writer(Format::kMcap));
    ASSERT_TRUE(writer->open(path_, Description{{0, 1, 2, 5}, {}, "kiv test", 0}));
    state_->set_gate(false);
    ASSERT_TRUE(write(*writer, 0, 0, 1 << 20));
    ASSERT_TRUE(state_->wait_for([&] { return state_->entered == 1; }));

    // Run on a thread of their own, so that a call that waits on the sink
    // fails the test instead of hanging it.
    auto calls = std::async(std::launch::async, [&] {
        bool all = true;
        for (uint32_t i = 1; i <= 3; ++i) all = write(*writer, 0, i, 1000 * i) && all;
        for (uint32_t i = 4; i <= 5; ++i) all = write(*writer, 1, i, 10) && all;
        for (uint32_t i = 6; i <= 10; ++i) all = write(*writer, 2, i, 0) && all;
        return all;
    });
    const bool returned = calls.wait_for(kDeadline) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        EXPECT_EQ(state_->entered, 1u) << "the sink was let go while the calls ran";
    }
    state_->set_gate(true);
    ASSERT_TRUE(returned) << "write() waited on a blocked sink";
    EXPECT_TRUE(calls.get());
    EXPECT_EQ(writer->drops(), 7u);
    EXPECT_EQ(writer->drops_per_channel(), (DropCounts{{0, 0}, {1, 2}, {2, 5}, {5, 0}}));
    ASSERT_TRUE(writer->close()) << writer->error();

    std::string error;
    auto reader = recording::open_recording(path_, error);
    ASSERT_TRUE(reader) << error;
    recording::Frame frame;
    std::vector<uint32_t> numbers;
    while (reader->next(frame, error)) {
        EXPECT_EQ(frame.channel, 0);
        EXPECT_TRUE(frame.payload == pattern(frame.info.length, frame.info.value0));
        numbers.push_back(frame.info.value0);
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(reader->metadata().at("kiv.drops"),
              (std::map<std::string, std::string>{{"0", "0"}, {"1", "2"}, {"2", "5"}, {"5", "0"}}));
}

// A failure of the sink, in a write or only at its close, reaches the
// caller with its errno: at the first call after it, and at close.
struct FailureCase {
    const char* name;
    uint64_t fail_at;  // the sink's write that fails, or UINT64_MAX
    int close_errno;
    int want;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class SinkFailure : public BackgroundWriterTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(SinkFailure, ShowsAtTheNextCallAndAtClose)
{
    const FailureCase& c = GetParam();
    state_->fail_at = c.fail_at;
    state_->fail_errno = c.want;
    state_->close_errno = c.close_errno;
    auto writer = writer_over(PoolSize{});
    ASSERT_TRUE(writer->open(path_, Description{{3}, {}, "kiv test", 0}));
    for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(write(*writer, 3, i, 100)) << "frame " << i;
    // Past the failing write the sink is not called again.
    const uint64_t reached = c.fail_at == UINT64_MAX ? 3 : c.fail_at + 1;
    ASSERT_TRUE(state_->wait_for([&] { return state_->entered == reached; }));
    if (c.fail_at != UINT64_MAX) {
        // The sink has failed by now; the writer thread may still be on
        // its way back from it.
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (writer->error() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        EXPECT_EQ(writer->error(), c.want);
        EXPECT_FALSE(write(*writer, 3, 3, 1));
    } else {
        EXPECT_EQ(writer->error(), 0);
    }
    EXPECT_FALSE(writer->close());
    EXPECT_EQ(writer->error(), c.want);
    EXPECT_TRUE(state_->closed);
}

INSTANTIATE_TEST_SUITE_P(Failures, SinkFailure,
                         testing::Values(FailureCase{"InAWrite", 1, 0, ENOSPC},
                                         FailureCase{"OnlyAtClose", UINT64_MAX, EFBIG, EFBIG}),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(BackgroundWriterTest, OpenFailsWithTheSinksErrno)
{
    auto writer = std::make_unique<BackgroundWriter>(recording::make_writer(Format::kMcap));
    EXPECT_FALSE(writer->open("/nonexistent-folder/x.mcap", Description{{0}, {}, "kiv test", 0}));
    EXPECT_EQ(writer->error(), ENOENT);
    net_kiv_frame_info info{};
    EXPECT_FALSE(writer->write(0, 0, 0, info, nullptr));
    EXPECT_FALSE(writer->close());
    EXPECT_EQ(writer->error(), ENOENT);
}

}  // namespace
}  // namespace kiv::test
