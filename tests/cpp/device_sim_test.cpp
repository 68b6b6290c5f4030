// kiv::Device against the simulated device: every typed read and write,
// every command, the error kinds the device can cause, and the health
// counters of the connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <kiv/kiv.hpp>

#include "sim_device_fixture.h"
#include "sim_process.h"

using namespace std::chrono_literals;

namespace {

// Runs kiv::Device against a simulated device and checks both ends of a call: the Result the
// client gets, and the requests and counters that sim_ recorded. The helpers must and expect_ok
// unwrap Results, so that a test reads as a sequence of calls. Settings are shown to arrive by
// writing and reading them back, while commands, which return no data, are shown by the
// simulator's counters. Tests that wait for something poll the health counters up to a deadline,
// and the fault tests make the simulator misbehave until the fault is cleared.
class CppDeviceSim : public kiv::test::SimDeviceFixture {
protected:
    // The short reboot and the frequent status messages keep the polling tests well inside their
    // deadlines of 10 and 5 seconds.
    CppDeviceSim() : SimDeviceFixture({"--quiet", "--reboot-ms", "300", "--status-interval-ms", "100"}) {}
};

// A failed Result is reported and replaced by T{}, so the test goes on with an empty record and
// does not read a value that is not there. T must therefore be default-constructible.
template <class T>
T must(kiv::Result<T> result)
{
    EXPECT_TRUE(result) << result.error().message();
    return result ? std::move(result).value() : T{};
}

void expect_ok(const kiv::Result<void>& result) { EXPECT_TRUE(result) << result.error().message(); }

TEST_F(CppDeviceSim, SettingsWrittenReadBack)
{
    kiv::Network network = must(device().get_network());
    EXPECT_EQ(network.heartbeatPort, sim_.notification_port());
    // Stays within 127.x like the device's address, so the record passes the check in set_network.
    // Neither this field nor udpPort moves the device, so it can be read back over the same login.
    std::strcpy(network.gateway, "127.0.0.9");
    network.udpPort = 40123;
    expect_ok(device().set_network(network));
    kiv::Network again = must(device().get_network());
    EXPECT_STREQ(again.gateway, "127.0.0.9");
    EXPECT_EQ(again.udpPort, 40123);

    // Neighbouring fields differ, so two of them swapped on the way out or back would show in the
    // comparison.
    const kiv::Smart smart{0, 1, 0, 1, 0};
    expect_ok(device().set_smart(smart));
    kiv::Smart smart_back = must(device().get_smart());
    EXPECT_EQ(std::memcmp(&smart, &smart_back, sizeof smart), 0);

    const kiv::Osd osd{1, 12, 34, 1};
    expect_ok(device().set_osd(osd));
    kiv::Osd osd_back = must(device().get_osd());
    EXPECT_EQ(std::memcmp(&osd, &osd_back, sizeof osd), 0);
}

// A network record that would cut the device off is not sent; the device
// keeps its record. kiv::unchecked sends it all the same.
TEST_F(CppDeviceSim, NetworkRecordThatCutsTheDeviceOffIsNotSent)
{
    const kiv::Network before = must(device().get_network());
    const struct {
        const char* name;
        void (*change)(kiv::Network&);
        const char* field;
    } cases[] = {
        {"Address", [](kiv::Network& r) { std::strcpy(r.ipaddr, "abc"); }, "ipaddr"},
        {"Mask", [](kiv::Network& r) { std::strcpy(r.submask, "255.0.255.0"); }, "submask"},
        {"Gateway", [](kiv::Network& r) { std::strcpy(r.gateway, "10.9.9.9"); }, "gateway"},
        {"Mac", [](kiv::Network& r) { std::strcpy(r.macaddr, "02:4b:49"); }, "macaddr"},
        {"Port", [](kiv::Network& r) { r.udpPort = 70000; }, "udpPort"},
    };
    // Taken before the loop, so that the later comparison shows that none of the refused records
    // was sent.
    const uint64_t puts = sim_.request_count("PUT", "/System/network");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the untouched record, so only its own change can be the reason for
        // the refusal.
        kiv::Network record = before;
        c.change(record);
        kiv::Result<void> written = device().set_network(record);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind, kiv::Errc::NotComposed);
        // The detail must begin with the field's name and a colon, for example "udpPort: ", which
        // tells the caller which entry to correct.
        EXPECT_EQ(written.error().detail.rfind(std::string(c.field) + ": ", 0), 0u) << written.error().message();
    }
    EXPECT_EQ(sim_.request_count("PUT", "/System/network"), puts);
    const kiv::Network after = must(device().get_network());
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);

    // The gateway is the one to force: it is refused by the check, but the address and ports stay
    // as they were, so the next read still reaches the device.
    kiv::Network forced = before;
    std::strcpy(forced.gateway, "10.9.9.9");
    expect_ok(device().set_network(forced, kiv::unchecked));
    EXPECT_STREQ(must(device().get_network()).gateway, "10.9.9.9");
}

// cam2imu and imu2cam (tof2imu and imu2tof) are each other's inverse on the
// simulated device; their product shows that all sixteen numbers arrived.
void expect_inverse(const kiv::Extrinsic& a, const kiv::Extrinsic& b)
{
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            // The matrices are 3x4 with an implied last row of 0 0 0 1. That row adds a's own
            // translation to the last column only: entry (0,3) is a[0][3] plus the sum of a[0][k]
            // * b[k][3], and must come to 0.
            double v = c == 3 ? a.matrix[r][3] : 0.0;
            for (int k = 0; k < 3; ++k)
                v += static_cast<double>(a.matrix[r][k]) * (c == 3 ? b.matrix[k][3] : b.matrix[k][c]);
            // The product must be the identity. The sum is kept in double, and the tolerance
            // leaves room for matrices stored as float.
            EXPECT_NEAR(v, r == c ? 1.0 : 0.0, 1e-4) << r << "," << c;
        }
    }
}

TEST_F(CppDeviceSim, CalibrationReadsAreFilled)
{
    kiv::Lens lens0 = must(device().get_lens(0));
    kiv::Lens lens1 = must(device().get_lens(1));
    EXPECT_GT(lens0.focal_length_x, 0.0f);
    // Different records for cameras 0 and 1 show that the index reaches the device and is not
    // ignored.
    EXPECT_NE(std::memcmp(&lens0, &lens1, sizeof lens0), 0);
    kiv::Result<kiv::Lens> lens2 = device().get_lens(2);
    ASSERT_FALSE(lens2);
    // Index 2 is sent and the device refuses it; the client sets no upper bound of its own here.
    EXPECT_EQ(lens2.error().status(), 404);

    kiv::ImuInter imu = must(device().get_imu_inter());
    EXPECT_GT(imu.acc_n, 0.0f);
    expect_inverse(must(device().get_cam2imu()), must(device().get_imu2cam()));
    expect_inverse(must(device().get_tof2imu()), must(device().get_imu2tof()));
}

TEST_F(CppDeviceSim, CommandsReachTheDevice)
{
    // An identity rotation with a shift of 0.25 along the first axis, so the matrix is a valid
    // pose.
    kiv::Extrinsic pose{};
    for (int i = 0; i < 3; ++i) pose.matrix[i][i] = 1.0f;
    pose.matrix[0][3] = 0.25f;
    expect_ok(device().relocate(pose));
    expect_ok(device().add_key_frame());
    expect_ok(device().add_key_frame());
    expect_ok(device().save_key_frame());
    for (kiv::Action action : {kiv::Action::Disable, kiv::Action::Enable, kiv::Action::Reboot, kiv::Action::Reset})
        expect_ok(device().algorithm_control(1, action));
    // Algorithm 9 is unknown to the device but still goes out, so the error is DeviceStatus and
    // not NotComposed.
    kiv::Result<void> unknown = device().algorithm_control(9, kiv::Action::Enable);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, kiv::Errc::DeviceStatus);
    EXPECT_EQ(unknown.error().status(), 404);

    // These are absolute counts, so they hold only on a simulator that has seen no other commands.
    // Two key frames were added above, hence the 2.
    EXPECT_EQ(sim_.counter("/activity/relocations"), 1u);
    EXPECT_EQ(sim_.counter("/activity/keyFramesAdded"), 2u);
    EXPECT_EQ(sim_.request_count("PUT", "/Smart/saveKeyFrame"), 1u);
    EXPECT_EQ(sim_.request_count("PUT", "/Algorithm/reset/1"), 1u);
}

// A reboot drops the notification channel: the state goes down and comes
// back, and the health counters count one reconnection.
TEST_F(CppDeviceSim, RebootIsSeenAsOneReconnection)
{
    // The channel has to be up before the reboot, otherwise coming up would be a first connection
    // and not a reconnection.
    ASSERT_TRUE(device().connected());
    expect_ok(device().system_reboot());
    EXPECT_EQ(sim_.counter("/reboots"), 1u);
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Ends on the first reconnection or at the deadline; a time-out is then reported by the checks
    // below rather than by the loop.
    while (device().health().reconnections < 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    // A single snapshot, so that the count and the state belong to the same moment.
    kiv::DeviceHealth health = device().health();
    EXPECT_EQ(health.reconnections, 1u);
    EXPECT_EQ(health.state, kiv::State::Connected);
}

TEST_F(CppDeviceSim, ShutdownIsAnswered)
{
    // The reply must arrive although the command takes the device down, so the call succeeds and
    // does not end as NoExchange.
    expect_ok(device().system_shutdown());
    EXPECT_EQ(sim_.counter("/shutdowns"), 1u);
}

TEST_F(CppDeviceSim, HealthFollowsHeartbeatsAndMessages)
{
    const auto until = std::chrono::steady_clock::now() + 5s;
    // Waits for both counters, because heartbeats and messages arrive independently and either can
    // be last.
    while ((device().health().heartbeats < 1 || device().health().messages < 3) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    const kiv::DeviceHealth first = device().health();
    EXPECT_GE(first.heartbeats, 1u);
    EXPECT_GE(first.messages, 3u);  // the hardware status, then Status messages every 100 ms
    EXPECT_NE(first.last_heartbeat, std::chrono::steady_clock::time_point{});
    const auto later = std::chrono::steady_clock::now() + 5s;
    // Compares with the snapshot and not with zero, so it needs a message that arrived after the
    // first wait.
    while (device().health().last_message == first.last_message && std::chrono::steady_clock::now() < later)
        std::this_thread::sleep_for(20ms);
    EXPECT_GT(device().health().last_message, first.last_message);
    EXPECT_EQ(first.connections, 1u);
    EXPECT_EQ(first.reconnections, 0u);
}

TEST_F(CppDeviceSim, RawConfigurationRoundTrip)
{
    expect_ok(device().set_cfg("/Config/custom", "{\"mode\":\"fast\",\"level\":3}"));
    std::string text = must(device().get_cfg("/Config/custom"));
    // Only a fragment is compared, so the test does not depend on the order of the members in the
    // returned text.
    EXPECT_NE(text.find("\"mode\":\"fast\""), std::string::npos) << text;
    std::string osd = must(device().get_cfg("/Config/osd"));
    // The key is matched letter for letter as the device sends it; changing its spelling here
    // would break the match.
    EXPECT_NE(osd.find("dispaly_feature_pots"), std::string::npos) << osd;
}

// A path the device does not know: its 404 comes as {"errCode":404}, which
// the read reports as the refusal it is rather than as a stored value.
TEST_F(CppDeviceSim, RawConfigurationReadOfAnUnknownPathIsRefused)
{
    kiv::Result<std::string> text = device().get_cfg("/Config/never-written");
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error().kind, kiv::Errc::DeviceStatus);
    EXPECT_EQ(text.error().status(), 404);
}

// Logging in to the simulated device by name rather than by address.
TEST_F(CppDeviceSim, LoginByHostName)
{
    kiv::Result<kiv::Device> named = kiv::Device::login("localhost", sim_.command_port());
    // The name goes through the resolver, yet ip() gives the numeric address, and get_smart below
    // shows that the login is usable.
    ASSERT_TRUE(named) << named.error().message();
    EXPECT_EQ(named->ip(), "127.0.0.1");
    EXPECT_TRUE(named->connected());
    EXPECT_TRUE(named->get_smart());
}

struct FaultCase {
    const char* name;
    const char* fault;
    // A JSON value because faults take different arguments: a number for status, a string for
    // bad_status_line.
    nlohmann::json value;
    kiv::Errc kind;
    int result;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from the fixture.
class CppDeviceFault : public CppDeviceSim, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CppDeviceFault, GivesItsKindOnReadsAndCommands)
{
    const FaultCase& c = GetParam();
    // The fault stays active until it is cleared, so it hits both the read and the command that
    // follow.
    ASSERT_TRUE(sim_.inject_fault(c.fault, c.value));
    kiv::Result<kiv::ImuInter> imu = device().get_imu_inter();
    ASSERT_FALSE(imu);
    EXPECT_EQ(imu.error().kind, c.kind) << imu.error().message();
    EXPECT_EQ(imu.error().result, c.result);
    kiv::Result<void> saved = device().save_key_frame();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, c.kind) << saved.error().message();
    ASSERT_TRUE(sim_.clear_faults());
    // The same Device works again without a new login, so a failed exchange leaves nothing behind
    // that blocks later calls.
    EXPECT_TRUE(device().get_imu_inter());
}

// Kinds and results match those of the scripted replies in the peer tests: the status itself, -1
// for an unreadable status line and 0 for a reply that breaks off.
INSTANTIATE_TEST_SUITE_P(
    Faults, CppDeviceFault,
    ::testing::Values(FaultCase{"status_404", "status", 404, kiv::Errc::DeviceStatus, 404},
                      FaultCase{"status_503", "status", 503, kiv::Errc::DeviceStatus, 503},
                      FaultCase{"bad_status_line", "bad_status_line", "garbage", kiv::Errc::Unreadable, -1},
                      FaultCase{"close_mid_reply", "close_mid_reply", 5, kiv::Errc::NoExchange, 0}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(CppDeviceSim, UndecodableReadIsUnreadable)
{
    // The array is never closed, so it is not valid JSON. The path limits the fault to lens reads.
    ASSERT_TRUE(sim_.inject_fault("body", "[1,2", 0, {{"path", "/Config/lens"}}));
    kiv::Result<kiv::Lens> lens = device().get_lens(0);
    ASSERT_FALSE(lens);
    EXPECT_EQ(lens.error().kind, kiv::Errc::Unreadable);
    // The HTTP exchange itself went well, so the result stays 200 and only the kind shows the
    // failure.
    EXPECT_EQ(lens.error().result, 200);
}

}  // namespace
