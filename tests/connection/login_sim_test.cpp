// Login, channel and logout end to end against the simulated device.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "callback_recorder.h"
#include "kiv_handle.h"
#include "sim_process.h"

using namespace std::chrono_literals;
using kiv::test::CallbackEvent;
using kiv::test::CallbackRecorder;
using kiv::test::eventually;
using kiv::test::login_info;
using kiv::test::SimProcess;

namespace {

const std::string kHeartbeatAnswer = "{\"Command\":\"Heartbeat\"}";

size_t count_of(const std::vector<std::string>& texts, const std::string& text)
{
    size_t count = 0;
    for (const std::string& t : texts) count += t == text;
    return count;
}

class LoginToSimulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(net_kiv_sdk_init(), 1);
        ASSERT_TRUE(sim_.ok()) << sim_.error();
    }
    void TearDown() override { net_kiv_sdk_exit(); }

    SimProcess sim_{{"--quiet"}};
};

// For 30 s the device answers every heartbeat and the channel stays up:
// state 1 once, no loss (which unanswered heartbeats would cause at 15 s), a
// heartbeat at 0, 5, ... 30 s, every answer handed to the host as it arrives.
// The counters are read as soon as the seventh answer is in, 5 s before the
// eighth heartbeat.
TEST_F(LoginToSimulator, HoldsTheChannelWithEveryHeartbeatAnswered)
{
    CallbackRecorder recorder;
    net_kiv_handle* handle = net_kiv_login(login_info(sim_.command_port(), recorder));
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->heartbeat_port, sim_.notification_port());
    EXPECT_EQ(handle->connected.load(), 1);

    constexpr size_t kAnswers = 7;
    ASSERT_TRUE(recorder.wait_for(
        [](const std::vector<CallbackEvent>& events) {
            size_t answers = 0;
            for (const CallbackEvent& event : events) answers += event.text == kHeartbeatAnswer;
            return answers >= kAnswers;
        },
        60s));
    EXPECT_EQ(recorder.states(), std::vector<int32_t>{NET_KIV_STATE_CONNECTED});
    const uint64_t heartbeats = sim_.counter("/heartbeats_received");
    EXPECT_EQ(heartbeats, kAnswers);
    EXPECT_EQ(sim_.counter("/heartbeats_answered"), heartbeats);
    EXPECT_EQ(count_of(recorder.messages(), kHeartbeatAnswer), heartbeats);

    EXPECT_EQ(net_kiv_logout(handle), 1);
    EXPECT_EQ(recorder.states(), (std::vector<int32_t>{1, -2}));
}

// A reboot drops the channel and keeps the port closed for a while: state 0,
// then 1 once the thread has reconnected.
TEST_F(LoginToSimulator, RebootLosesThenRegainsTheChannel)
{
    CallbackRecorder recorder;
    net_kiv_handle* handle = net_kiv_login(login_info(sim_.command_port(), recorder));
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(recorder.states(), std::vector<int32_t>{NET_KIV_STATE_CONNECTED});

    EXPECT_EQ(net_kiv_system_reboot(handle), 1);
    EXPECT_TRUE(recorder.wait_states(3, 20s));
    EXPECT_EQ(recorder.states(), (std::vector<int32_t>{1, 0, 1}));
    // State 1 is reported just before the flag is set.
    EXPECT_TRUE(eventually([&] { return handle->connected.load() == 1; }));

    EXPECT_EQ(net_kiv_logout(handle), 1);
    EXPECT_EQ(recorder.states(), (std::vector<int32_t>{1, 0, 1, -2}));
}

// Many hosts log in at once, each to its own device with its own user_data:
// each hears only its own device, reaches state 1 and logs out cleanly.
class LoginToManySimulatedDevices : public testing::TestWithParam<int> {};

TEST_P(LoginToManySimulatedDevices, AllLogInAtOnce)
{
    const int kDevices = GetParam();
    ASSERT_EQ(net_kiv_sdk_init(), 1);
    SimProcess sim({"--quiet", "--devices", std::to_string(kDevices)});
    ASSERT_TRUE(sim.ok()) << sim.error();
    ASSERT_EQ(sim.device_count(), kDevices);

    std::vector<std::unique_ptr<CallbackRecorder>> recorders;
    std::vector<net_kiv_handle*> handles(kDevices, nullptr);
    for (int i = 0; i < kDevices; ++i) recorders.push_back(std::make_unique<CallbackRecorder>());
    std::vector<std::thread> hosts;
    for (int i = 0; i < kDevices; ++i) {
        hosts.emplace_back([&, i] { handles[i] = net_kiv_login(login_info(sim.command_port(i), *recorders[i])); });
    }
    for (std::thread& host : hosts) host.join();

    for (int i = 0; i < kDevices; ++i) {
        ASSERT_NE(handles[i], nullptr) << "device " << i;
        EXPECT_EQ(handles[i]->heartbeat_port, sim.notification_port(i)) << "device " << i;
        EXPECT_TRUE(recorders[i]->wait_states(1, 10s)) << "device " << i;
    }

    hosts.clear();
    for (int i = 0; i < kDevices; ++i) {
        hosts.emplace_back([&, i] { EXPECT_EQ(net_kiv_logout(handles[i]), 1); });
    }
    for (std::thread& host : hosts) host.join();

    for (int i = 0; i < kDevices; ++i) {
        const auto events = recorders[i]->events();
        EXPECT_EQ(recorders[i]->states(), (std::vector<int32_t>{1, -2})) << "device " << i;
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0].kind, CallbackEvent::Kind::Message) << "hardware status first, device " << i;
        for (const CallbackEvent& event : events) EXPECT_EQ(event.user_data, recorders[i]->user_data());
    }
    EXPECT_EQ(sim.counter("/connections/notification", kDevices - 1), 1u);
    net_kiv_sdk_exit();
}

INSTANTIATE_TEST_SUITE_P(Devices, LoginToManySimulatedDevices, testing::Values(32, 256));

}  // namespace
