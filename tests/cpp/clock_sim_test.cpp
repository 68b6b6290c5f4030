// Frames' host_time against the simulated device's true stamp times: a
// device clock 1 s ahead that gains 50 ppm, frames sent 0-5 ms after their
// stamps, and a reboot that starts the device time again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include <kiv/kiv.hpp>

#include "sim_device_fixture.h"
#include "sim_process.h"

namespace kiv::test {
namespace {

using namespace std::chrono_literals;

constexpr double kOffset = 1.0;
constexpr double kDrift = 50e-6;

class ClockSim : public SimDeviceFixture {
protected:
    ClockSim()
        : SimDeviceFixture({"--quiet", "--reboot-ms", "500", "--clock-offset", "1", "--clock-drift-ppm", "50",
                            "--delivery-delay", "0:5"})
    {}

    // When the device came up, in steady nanoseconds, from its status.
    std::int64_t clock_origin_ns() const
    {
        const nlohmann::json answer = sim_.control({{"cmd", "status"}, {"device", 0}});
        return answer.value("status", nlohmann::json::object()).value("clock_origin_ns", std::int64_t{0});
    }

    // |host_time - true stamp| and |received - true stamp| in seconds of the
    // frames received since the device came up at origin_ns whose device time
    // is at least `from` seconds after that, until `count` of them were taken.
    struct Errors {
        std::vector<double> host, received;
        std::size_t size() const { return host.size(); }
    };
    Errors errors_after(kiv::Stream& stream, double from, std::size_t count, std::int64_t origin_ns)
    {
        Errors errors;
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (errors.size() < count && std::chrono::steady_clock::now() < until) {
            kiv::Result<kiv::Frame> frame = stream.next(1s);
            if (!frame) continue;
            if (frame->received.time_since_epoch() < std::chrono::nanoseconds(origin_ns)) continue;
            const double since_boot = (frame->header.value1 - kOffset) / (1 + kDrift);
            if (since_boot < from) continue;
            const double truth = static_cast<double>(origin_ns) * 1e-9 + since_boot;
            const double host = std::chrono::duration<double>(frame->host_time.time_since_epoch()).count();
            const double received = std::chrono::duration<double>(frame->received.time_since_epoch()).count();
            errors.host.push_back(std::fabs(host - truth));
            errors.received.push_back(std::fabs(received - truth));
            EXPECT_LE(frame->host_time, frame->received);
            EXPECT_EQ(frame->host_time_unix, kiv::to_unix_time(frame->host_time));
        }
        return errors;
    }
};

double p99(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(0.99 * static_cast<double>(values.size() - 1))];
}

// After 2 s of frames the stamp time is known far better than the 0-5 ms
// of the delivery; a reboot restarts the fit, which is as good 2 s later.
// The bounds are generous, for a busy machine: a p99 under 2 ms, or at least
// well under that of the receive time (whose p99 is above 5 ms here, and more
// when the machine delays the delivery too); the benchmark holds the tight one.
void expect_better_than_the_receive_time(const std::vector<double>& host, const std::vector<double>& received)
{
    EXPECT_LT(p99(host), std::max(2e-3, 0.5 * p99(received))) << "receive time p99 " << p99(received);
}

TEST_F(ClockSim, HostTimeFollowsTheDeviceClockThroughAReboot)
{
    kiv::Result<kiv::Stream> stream = device().open_stream(1, kiv::Queue{4096});
    ASSERT_TRUE(stream) << stream.error().message();
    const std::int64_t origin = clock_origin_ns();
    ASSERT_NE(origin, 0);
    const Errors before = errors_after(*stream, 2.0, 400, origin);
    ASSERT_EQ(before.size(), 400u);
    expect_better_than_the_receive_time(before.host, before.received);

    const nlohmann::json answer = sim_.control({{"cmd", "reboot"}, {"device", 0}, {"ms", 500}});
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    ASSERT_GE(sim_.wait_for_counter("/reboots", 1), 1u);
    // The new origin shows once the device is up again.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (clock_origin_ns() == origin && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    const std::int64_t rebooted = clock_origin_ns();
    ASSERT_GT(rebooted, origin);
    const Errors after = errors_after(*stream, 2.0, 400, rebooted);
    ASSERT_EQ(after.size(), 400u);
    expect_better_than_the_receive_time(after.host, after.received);
}

}  // namespace
}  // namespace kiv::test
