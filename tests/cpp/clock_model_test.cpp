// kiv::ClockModel against synthetic streams whose true stamp times are
// known: a device clock with an offset and a drift, frames that arrive
// later by a one-sided delay, late bursts, a reboot, stamps out of order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include <kiv/clock_model.hpp>

namespace kiv::test {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// The host's steady clock at the first stamp; far from zero like a real one.
constexpr double kHostStart = 12345.0;

SteadyTime host_at(double seconds)
{
    return SteadyTime{std::chrono::duration_cast<SteadyTime::duration>(std::chrono::duration<double>(seconds))};
}

double seconds_of(SteadyTime t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

struct ClockCase {
    const char* name;
    double offset;     // device time at the first stamp
    double drift_ppm;  // device seconds gained per host second, in millionths
    double rate_hz;
    double seconds;
    // The delay of the frame stamped at host time t (seconds after the start).
    std::function<double(double t, std::mt19937& random)> delay;
    double reboot_at;  // seconds after the start; 0: none
    double settle;     // errors count from here (and from as long after a reboot)
    double p99_bound;  // seconds
    double max_bound;  // seconds
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

double uniform_delay(std::mt19937& random, double low, double high)
{
    return std::uniform_real_distribution<double>(low, high)(random);
}

// Feeds the case's frames; returns |estimate - true stamp| of the frames
// after the settling time, and checks every estimate against the receive time.
std::vector<double> run_case(const ClockCase& c, ClockModel& model)
{
    std::mt19937 random(7);
    std::vector<double> errors;
    const double drift = c.drift_ppm * 1e-6;
    double boot = 0;  // host time the device time counts from
    const auto frames = static_cast<int>(c.seconds * c.rate_hz);
    for (int i = 0; i < frames; ++i) {
        const double t = i / c.rate_hz;
        if (c.reboot_at > 0 && boot == 0 && t >= c.reboot_at) boot = t;
        const double device_time = c.offset + (1 + drift) * (t - boot);
        const SteadyTime received = host_at(kHostStart + t + c.delay(t, random));
        const SteadyTime estimate = model.observe(device_time, received);
        EXPECT_LE(estimate, received) << "a stamp after its arrival, frame " << i;
        const bool settled = t >= c.settle && (boot == 0 ? c.reboot_at == 0 || t < c.reboot_at : t >= boot + c.settle);
        if (settled) errors.push_back(std::fabs(seconds_of(estimate) - (kHostStart + t)));
    }
    return errors;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

class ClockFit : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockFit, EstimatesTheStampTimeWithinBounds)
{
    const ClockCase& c = GetParam();
    ClockModel model;
    const std::vector<double> errors = run_case(c, model);
    ASSERT_FALSE(errors.empty());
    EXPECT_LT(percentile(errors, 0.99), c.p99_bound);
    EXPECT_LT(percentile(errors, 1.0), c.max_bound);
    EXPECT_EQ(model.restarts(), c.reboot_at > 0 ? 1u : 0u);
}

const auto kJitter5ms = [](double, std::mt19937& random) { return uniform_delay(random, 0.0, 0.005); };

INSTANTIATE_TEST_SUITE_P(
    Streams, ClockFit,
    ::testing::Values(ClockCase{"offset_only", 1.0, 0, 100, 10, kJitter5ms, 0, 2, 0.3e-3, 1e-3},
                      ClockCase{"large_offset", 86400.0, 0, 200, 10, kJitter5ms, 0, 2, 0.3e-3, 1e-3},
                      ClockCase{"drift_50ppm", 1.0, 50, 100, 20, kJitter5ms, 0, 2, 0.3e-3, 1e-3},
                      // Until the minima span 2 s the model assumes no drift: 200 ppm costs up to 0.6 ms there.
                      ClockCase{"drift_minus_200ppm", 1.0, -200, 200, 20, kJitter5ms, 0, 2, 1e-3, 1e-3},
                      ClockCase{"exponential_delay", 1.0, 50, 200, 20,
                                [](double, std::mt19937& random) {
                                    return 0.0002 + std::exponential_distribution<double>(1 / 0.002)(random);
                                },
                                0, 2, 0.3e-3, 1e-3},
                      // Every second, 300 ms of frames wait 40-90 ms longer (a stalled link).
                      ClockCase{"late_bursts", 1.0, 50, 100, 20,
                                [](double t, std::mt19937& random) {
                                    const double late = std::fmod(t, 1.0) < 0.3 ? uniform_delay(random, 0.04, 0.09) : 0;
                                    return late + uniform_delay(random, 0.0, 0.005);
                                },
                                0, 2, 0.3e-3, 1e-3},
                      ClockCase{"reboot", 1.0, 50, 200, 20, kJitter5ms, 8, 2, 0.3e-3, 1e-3}),
    [](const ::testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

// A reboot restarts the device time, not its oscillator: until the new
// boot's minima span enough device time to fit a drift, the model keeps the
// one it fitted before, so -200 ppm costs nothing in the first seconds (with
// no drift assumed it would cost 0.4 ms at 2 s).
TEST(ClockModel, KeepsTheDriftAcrossAReboot)
{
    ClockModel model;
    std::mt19937 random(11);
    const double drift = -200e-6, rate_hz = 200, reboot_at = 12;
    double worst_after_reboot = 0;
    for (int i = 0; i < static_cast<int>(15 * rate_hz); ++i) {
        const double t = i / rate_hz;
        const double boot = t >= reboot_at ? reboot_at : 0;
        const double device_time = 1.0 + (1 + drift) * (t - boot);
        const SteadyTime received = host_at(kHostStart + t + uniform_delay(random, 0.0, 0.005));
        const SteadyTime estimate = model.observe(device_time, received);
        if (t >= reboot_at + 0.5 && t < reboot_at + 2.5)
            worst_after_reboot = std::fmax(worst_after_reboot, std::fabs(seconds_of(estimate) - (kHostStart + t)));
    }
    EXPECT_EQ(model.restarts(), 1u);
    EXPECT_NEAR(model.drift(), -drift, 20e-6) << "the fit after the reboot";
    EXPECT_LT(worst_after_reboot, 0.2e-3);
}

// Stamps that step back by a few milliseconds (two frames out of order) are
// points like any other, not a reboot.
TEST(ClockModel, TakesStampsOutOfOrderWithoutRestarting)
{
    ClockModel model;
    std::mt19937 random(3);
    std::vector<double> errors;
    for (int i = 0; i < 2000; ++i) {
        const int stamp = i % 10 == 4 ? i + 1 : i % 10 == 5 ? i - 1 : i;
        const double t = stamp / 200.0;
        const double sent = std::max(i, stamp) / 200.0;
        const SteadyTime received = host_at(kHostStart + sent + uniform_delay(random, 0.0, 0.005));
        const SteadyTime estimate = model.observe(1.0 + t, received);
        if (t > 2) errors.push_back(std::fabs(seconds_of(estimate) - (kHostStart + t)));
    }
    EXPECT_EQ(model.restarts(), 0u);
    EXPECT_LT(percentile(errors, 0.99), 0.3e-3);
}

// The first few frames: the estimate is the receive time less the least
// delay seen so far, so never before the stamp nor later than the frame.
TEST(ClockModel, FewFramesGiveTheLeastDelaySeen)
{
    ClockModel model;
    const double delays[] = {0.004, 0.001, 0.003};
    double least = 1;
    for (int i = 0; i < 3; ++i) {
        const double t = i / 100.0;
        least = std::min(least, delays[i]);
        const SteadyTime estimate = model.observe(5.0 + t, host_at(kHostStart + t + delays[i]));
        EXPECT_NEAR(seconds_of(estimate) - (kHostStart + t), least, 1e-6) << "frame " << i;
    }
}

// A frame without a usable device time keeps its receive time, and leaves
// the fit alone.
TEST(ClockModel, IgnoresADeviceTimeThatIsNotANumber)
{
    ClockModel model;
    model.observe(1.0, host_at(kHostStart + 0.001));
    const SteadyTime received = host_at(kHostStart + 0.5);
    EXPECT_EQ(model.observe(std::nan(""), received), received);
    const SteadyTime next = model.observe(1.01, host_at(kHostStart + 0.013));
    EXPECT_NEAR(seconds_of(next) - kHostStart, 0.011, 1e-6);
    EXPECT_EQ(model.restarts(), 0u);
}

// Unix times follow the steady ones one for one.
TEST(ClockModel, UnixTimeKeepsTheSteadyDistance)
{
    const SteadyTime a = std::chrono::steady_clock::now();
    const SteadyTime b = a + std::chrono::milliseconds(1234);
    EXPECT_EQ(to_unix_time(b) - to_unix_time(a), std::chrono::milliseconds(1234));
    const auto now_unix = std::chrono::system_clock::now();
    EXPECT_LT(std::chrono::abs(to_unix_time(std::chrono::steady_clock::now()) - now_unix), std::chrono::seconds(1));
}

}  // namespace
}  // namespace kiv::test
