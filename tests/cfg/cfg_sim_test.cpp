// Generic configuration access against kiv-sim, through a real login.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kiv_sdk.h"
#include "sim_process.h"

namespace kiv::test {
namespace {

void KIV_CALL ignore_status(int32_t, void*) {}
void KIV_CALL ignore_message(const char*, uint32_t, void*) {}

// Each test starts its own simulator and logs in to it, so stored configuration and request
// counters start afresh.
class CfgSimTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { net_kiv_sdk_init(); }

    void SetUp() override
    {
        ASSERT_TRUE(sim_.ok()) << sim_.error();
        net_kiv_login_info info{};
        std::strcpy(info.ip, "127.0.0.1");
        info.port = sim_.command_port();
        info.status_cb = ignore_status;
        info.message_cb = ignore_message;
        handle_ = net_kiv_login(info);
        ASSERT_NE(handle_, nullptr);
    }
    void TearDown() override { net_kiv_logout(handle_); }

    int set(const std::string& path, const std::string& body)
    {
        return net_kiv_set_cfg(handle_, path.c_str(), body.c_str(), static_cast<int>(body.size()));
    }
    // The body read back, or "" when the read failed.
    std::string get(const std::string& path)
    {
        // A read adds no terminating zero. The call is told 4095 of the 4096 zeroed bytes, so the
        // last one still ends the string returned below.
        std::vector<char> buffer(4096, '\0');
        if (net_kiv_get_cfg(handle_, path.c_str(), buffer.data(), static_cast<int>(buffer.size()) - 1) != 1) return {};
        return buffer.data();
    }

    kiv::test::SimProcess sim_{{"--quiet"}};
    net_kiv_handle* handle_ = nullptr;
};

TEST_F(CfgSimTest, WrittenConfigurationReadsBack)
{
    // Escaped quotes, a fraction and a nested array would show a change made on the way; parsed
    // values are compared because the text layout may differ.
    const nlohmann::json value = {{"name", "front \"left\""}, {"gain", 2.5}, {"roi", {1, 2, 3, 4}}};
    ASSERT_EQ(set("/Config/custom", value.dump()), 1);
    EXPECT_EQ(nlohmann::json::parse(get("/Config/custom")), value);

    // The second write replaces the whole value: name and roi must be gone.
    const nlohmann::json changed = {{"gain", -1}};
    ASSERT_EQ(set("/Config/custom", changed.dump()), 1);
    EXPECT_EQ(nlohmann::json::parse(get("/Config/custom")), changed);
    EXPECT_EQ(sim_.request_count("PUT", "/Config/custom"), 2u);
    EXPECT_EQ(sim_.counter("/bad_requests"), 0u) << "the device found nothing to reject";
}

TEST_F(CfgSimTest, TypedSettingsAreReachableByPath)
{
    const std::string osd = get("/Config/osd");
    ASSERT_FALSE(osd.empty());
    EXPECT_TRUE(nlohmann::json::parse(osd).contains("DateTime"));
}

TEST_F(CfgSimTest, DeviceErrorsReachTheCaller)
{
    // An unknown path is answered 404 with a body, which a read still copies.
    const std::string missing = get("/Config/never_written");
    EXPECT_FALSE(missing.empty());
    EXPECT_EQ(set("/Config/custom", "not json"), 400);
    // The fault applies to one request: the next write returns 503 and the one after it succeeds
    // with 1.
    ASSERT_TRUE(sim_.inject_fault("status", 503, 0, {{"path", "/Config/custom"}, {"count", 1}}));
    EXPECT_EQ(set("/Config/custom", "{\"a\":1}"), 503);
    EXPECT_EQ(set("/Config/custom", "{\"a\":1}"), 1);
}

TEST_F(CfgSimTest, ConcurrentRoundTripsOnOneHandle)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 15;
    // Each thread counts in its own element, so no lock is needed; the counts are read after all
    // threads are joined.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // With a path per thread, a wrong value read back cannot come from another thread's
            // ordinary write, so it points to calls mixing on the shared handle.
            const std::string path = "/Config/thread" + std::to_string(t);
            for (int round = 0; round < kRounds; ++round) {
                const nlohmann::json value = {{"thread", t}, {"round", round}};
                if (set(path, value.dump()) != 1) ++failures[t];
                const std::string back = get(path);
                // Exceptions are off in this parse: one leaving a thread's function would end the
                // whole test process.
                if (back.empty() || nlohmann::json::parse(back, nullptr, false) != value) ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace kiv::test
