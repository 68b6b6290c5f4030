// Streams against kiv-sim: several streams side by side, and the stream's
// recovery from the device's stream faults.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.h"
#include "stream/stream_monitor.h"

namespace kiv::test {
namespace {

using namespace std::chrono_literals;

// The tests judge streams by their frames alone, so status changes and messages are dropped.
void KIV_CALL ignore_status(int32_t, void*) {}
void KIV_CALL ignore_message(const char*, uint32_t, void*) {}

// A login with its own monitor as user_data; logs out when done.
class Login {
public:
    Login(uint16_t command_port, std::vector<int> channels) : monitor_(std::move(channels))
    {
        net_kiv_login_info info{};
        std::strcpy(info.ip, "127.0.0.1");
        info.port = command_port;
        // The monitor's address goes to the SDK, which is why a Login cannot be copied: a copy
        // would hold the same handle and log it out twice.
        info.user_data = &monitor_;
        info.status_cb = ignore_status;
        info.message_cb = ignore_message;
        handle_ = net_kiv_login(info);
    }
    // Runs before the members are destroyed, so the monitor still exists while the logout is in
    // progress.
    ~Login() { net_kiv_logout(handle_); }
    Login(const Login&) = delete;
    Login& operator=(const Login&) = delete;

    net_kiv_handle* handle() const { return handle_; }
    const StreamMonitor& monitor() const { return monitor_; }

private:
    StreamMonitor monitor_;
    net_kiv_handle* handle_ = nullptr;
};

// Owns the open streams of a test. Declare it after the logins it uses: locals are destroyed in
// reverse order, so the streams are disconnected before their login is logged out, even when an
// ASSERT leaves the test early.
class Streams {
public:
    void open(const Login& login, int channel)
    {
        // A null result is stored as well, so that all_open() can report the failed connect.
        streams_.push_back(net_kiv_stream_connect(login.handle(), channel, StreamMonitor::callback));
    }
    ~Streams() { close(); }
    void close()
    {
        for (net_kiv_stream* stream : streams_) net_kiv_stream_disconnect(stream);
        // Emptying the list lets the destructor call close() again after an explicit close without
        // disconnecting a stream twice.
        streams_.clear();
    }
    bool all_open() const
    {
        for (net_kiv_stream* stream : streams_)
            if (!stream) return false;
        // With no streams opened the answer is false, so a test cannot go on with nothing to
        // check.
        return !streams_.empty();
    }

private:
    std::vector<net_kiv_stream*> streams_;
};

void expect_intact(const ChannelTally& tally, int channel)
{
    SCOPED_TRACE("channel " + std::to_string(channel));
    // Without a delivered frame the two zero checks below would pass without having tested
    // anything.
    EXPECT_GT(tally.frames, 0u);
    EXPECT_EQ(tally.bad_crc, 0u);
    EXPECT_EQ(tally.gaps, 0u);
}

class StreamSimTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { net_kiv_sdk_init(); }
};

TEST_F(StreamSimTest, StreamsOfOneAndOfTwoLoginsRunSideBySide)
{
    kiv::test::SimProcess sim({"--devices", "2", "--quiet", "--rate", "0=500", "--rate", "1=1000"});
    ASSERT_TRUE(sim.ok()) << sim.error();
    Login first(sim.command_port(0), {1, 2});
    Login second(sim.command_port(1), {0, 3});
    ASSERT_NE(first.handle(), nullptr);
    ASSERT_NE(second.handle(), nullptr);

    Streams streams;
    streams.open(first, 1);
    streams.open(first, 2);
    streams.open(second, 0);
    streams.open(second, 3);
    ASSERT_TRUE(streams.all_open());

    // Several seconds at the device's rates; a loaded machine takes longer.
    const struct {
        const Login& login;
        int channel;
        // Frames to wait for, and the lower bound checked again after closing.
        uint64_t at_least;
    } expected[] = {{first, 1, 4000}, {first, 2, 120}, {second, 0, 2000}, {second, 3, 120}};
    // The channels are waited for one after another while all four streams keep running, so a
    // later one has often reached its count when its turn comes. Each wait has its own 90 s limit.
    for (const auto& e : expected)
        EXPECT_TRUE(e.login.monitor().wait_frames_since_restart(e.channel, e.at_least, 90s)) << "channel " << e.channel;
    // Closing comes before the tallies and the Bye counters are read, so the check for no Bye also
    // covers these disconnects.
    streams.close();

    for (const auto& e : expected) {
        const ChannelTally tally = e.login.monitor().tally(e.channel);
        expect_intact(tally, e.channel);
        EXPECT_TRUE(tally.first_was_zero) << "channel " << e.channel;
        EXPECT_EQ(tally.restarts, 0u) << "channel " << e.channel;
        EXPECT_GE(tally.frames, e.at_least) << "channel " << e.channel;
    }
    EXPECT_EQ(first.monitor().foreign_frames(), 0u);
    EXPECT_EQ(second.monitor().foreign_frames(), 0u);
    EXPECT_EQ(sim.counter("/bye_received", 0) + sim.counter("/bye_received", 1), 0u) << "no Bye when stopping";
}

// --- Faults ------------------------------------------------------------------

struct FaultCase {
    const char* name;
    const char* fault;
    nlohmann::json value;
    // Counted in the fault's own terms; a negative value leaves the option out of the request.
    int after;           // -1: the fault's default
    bool reconnects;     // the stream must open a second connection
    bool device_closes;  // the device ends the connection itself (no "Bye" to count)
};

// Makes a failing case show its name in the test output instead of the struct's raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Inherits the SDK initialisation from StreamSimTest and adds the fault case as parameter.
class StreamSimFaultTest : public StreamSimTest, public ::testing::WithParamInterface<FaultCase> {};

constexpr int kChannel = 1;

TEST_P(StreamSimFaultTest, StreamResumesAndNoDeliveredFrameIsCorrupt)
{
    const FaultCase& c = GetParam();
    kiv::test::SimProcess sim({"--quiet", "--rate", "1=500"});
    ASSERT_TRUE(sim.ok()) << sim.error();
    nlohmann::json options = {{"channel", kChannel}, {"count", 1}};
    if (c.after >= 0) options["after"] = c.after;
    // Injected before the login, so the fault is already in place when the stream first connects;
    // the cases with after = 0 depend on that.
    ASSERT_TRUE(sim.inject_fault(c.fault, c.value, 0, options));

    Login login(sim.command_port(), {kChannel});
    ASSERT_NE(login.handle(), nullptr);
    Streams streams;
    streams.open(login, kChannel);
    ASSERT_TRUE(streams.all_open());

    const std::string connections = "/streams/" + std::to_string(kChannel) + "/connections";
    if (c.reconnects) {
        // Waiting for the second connection first keeps the frame wait below from being the only
        // sign of a recovery.
        EXPECT_GE(sim.wait_for_counter(connections, 2, 15000), 2u);
    }
    // Without a restart this counts from the first frame delivered, so it serves the cases that
    // stay on one connection too.
    EXPECT_TRUE(login.monitor().wait_frames_since_restart(kChannel, 200, 15s)) << "the stream resumes";
    streams.close();

    const ChannelTally tally = login.monitor().tally(kChannel);
    expect_intact(tally, kChannel);
    // An upper bound, not an equality: a connection that ends before delivering a frame adds no
    // restart. With two connections, both 0 and 1 restarts pass.
    EXPECT_LE(tally.restarts, sim.counter(connections) - 1) << "sequence numbers restart only on a new connection";
    if (!c.reconnects) {
        // The stream must get past the fault on the connection it already has.
        EXPECT_EQ(sim.counter(connections), 1u);
        EXPECT_EQ(tally.restarts, 0u);
    }
    // Where the device closes the connection itself, no Bye is required.
    if (c.reconnects && !c.device_closes) {
        EXPECT_GE(sim.counter("/bye_received"), 1u);
    }
}

// The last three values are after, reconnects and device_closes. Position matters as well as
// length: an empty or maximal frame forces a reconnect at after = 0 but is tolerated at after = 3,
// while one byte above the maximum forces a reconnect there too. The lambda at the end turns each
// name into part of the test's name, so names must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Faults, StreamSimFaultTest,
    ::testing::Values(FaultCase{"CloseMidFrame", "close_mid_frame", 3, -1, true, true},
                      FaultCase{"Stall", "stall_stream", 4000, 5, true, false},
                      FaultCase{"WrongMagic", "wrong_magic", 4, -1, true, false},
                      FaultCase{"FirstFrameEmpty", "frame_length", 0, 0, true, false},
                      FaultCase{"FirstFrameMaximal", "frame_length", NET_KIV_MAX_PAYLOAD, 0, true, false},
                      FaultCase{"LaterFrameAboveMaximal", "frame_length", NET_KIV_MAX_PAYLOAD + 1, 3, true, false},
                      FaultCase{"LaterFrameMaximal", "frame_length", NET_KIV_MAX_PAYLOAD, 3, false, false},
                      FaultCase{"LaterFrameEmpty", "frame_length", 0, 3, false, false},
                      // Four bytes of the device's noise (33 CC 33 CC): longer noise holds
                      // the whole magic at its third byte, and a whole magic is a frame.
                      FaultCase{"PartialMagicsBeforeMagic", "garbage_before_magic", 4, -1, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kiv::test
