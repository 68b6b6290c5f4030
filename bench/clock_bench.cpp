// How close a frame's host_time comes to the moment the device stamped it,
// next to its receive time, against kiv-sim with a device clock 1 s ahead,
// 50 ppm fast, and frames sent 0-5 ms after their stamps:
//
//   steady state: |host_time - true stamp| and |received - true stamp|,
//                 p50/p99/max over the frames from 2 s to 8 s after the
//                 device came up, for pose (100 Hz) and IMU (200 Hz);
//   reboot:       after a reboot of the device, the device time from which
//                 every frame of the next 6 s is within 0.3 ms.
//
// The true stamp time comes from kiv-sim's clock origin (steady clock, in
// its status) and the device time: origin + (device time - 1) / (1 + 50e-6).
//
//   clock_bench [path to kiv-sim]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <kiv/kiv.hpp>

#include "loopback.h"
#include "sim_launcher.h"

namespace kiv::bench {
namespace {

using namespace std::chrono_literals;

constexpr double kOffset = 1.0;
constexpr double kDrift = 50e-6;
constexpr double kGoal = 0.3e-3;

class Control {
public:
    explicit Control(uint16_t port) : port_(port) {}

    nlohmann::json send(const nlohmann::json& command) const
    {
        const int fd = kiv::sim::connect_loopback(port_);
        if (fd < 0) return nlohmann::json::object();
        const std::string line = command.dump() + "\n";
        const bool sent = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        std::string answer;
        const bool complete = sent && kiv::sim::read_line(fd, 10000, &answer);
        ::close(fd);
        if (!complete) return nlohmann::json::object();
        nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
        return parsed.is_discarded() ? nlohmann::json::object() : parsed;
    }

    std::int64_t clock_origin_ns() const
    {
        const nlohmann::json answer = send({{"cmd", "status"}, {"device", 0}});
        return answer.value("status", nlohmann::json::object()).value("clock_origin_ns", std::int64_t{0});
    }

private:
    uint16_t port_;
};

struct Sample {
    double since_boot;  // true seconds after the device came up
    double host_error;  // |host_time - true stamp|
    double received_error;
};

double seconds_of(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// The frames of a stream received after the device came up at origin_ns,
// until one stamped `until` seconds after that.
std::vector<Sample> take(kiv::Stream& stream, std::int64_t origin_ns, double until)
{
    std::vector<Sample> samples;
    const double origin = static_cast<double>(origin_ns) * 1e-9;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::duration<double>(until + 30);
    while (std::chrono::steady_clock::now() < give_up) {
        kiv::Result<kiv::Frame> frame = stream.next(1s);
        if (!frame) continue;
        if (frame->received.time_since_epoch() < std::chrono::nanoseconds(origin_ns)) continue;
        const double since_boot = (frame->header.value1 - kOffset) / (1 + kDrift);
        const double truth = origin + since_boot;
        samples.push_back(Sample{since_boot, std::fabs(seconds_of(frame->host_time) - truth),
                                 std::fabs(seconds_of(frame->received) - truth)});
        if (since_boot >= until) break;
    }
    return samples;
}

double quantile(std::vector<double> values, double q)
{
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

void print_steady(const char* name, const std::vector<Sample>& samples)
{
    std::vector<double> host, received;
    for (const Sample& s : samples) {
        if (s.since_boot < 2.0) continue;
        host.push_back(s.host_error);
        received.push_back(s.received_error);
    }
    std::printf("%-12s %6zu frames  host_time p50 %.3f p99 %.3f max %.3f ms   received p50 %.3f p99 %.3f max %.3f ms\n",
                name, host.size(), quantile(host, 0.5) * 1e3, quantile(host, 0.99) * 1e3, quantile(host, 1.0) * 1e3,
                quantile(received, 0.5) * 1e3, quantile(received, 0.99) * 1e3, quantile(received, 1.0) * 1e3);
}

// The device time from which every later frame is within the goal.
void print_recovery(const char* name, const std::vector<Sample>& samples)
{
    double from = 0;
    for (const Sample& s : samples) {
        if (s.host_error > kGoal) from = s.since_boot;
    }
    std::printf("%-12s back within %.1f ms %.3f s after the device came up (%zu frames over %.1f s)\n", name,
                kGoal * 1e3, from, samples.size(), samples.empty() ? 0.0 : samples.back().since_boot);
}

int run(const std::string& sim_path)
{
    kiv::sim::SimLauncher sim;
    std::string error;
    if (!sim.start(sim_path,
                   {"--quiet", "--reboot-ms", "500", "--clock-offset", "1", "--clock-drift-ppm", "50",
                    "--delivery-delay", "0:5"},
                   false, &error)) {
        std::fprintf(stderr, "clock_bench: %s\n", error.c_str());
        return 1;
    }
    const Control control(sim.control_port());
    kiv::Result<kiv::Device> device = kiv::Device::login("127.0.0.1", sim.command_port());
    if (!device) {
        std::fprintf(stderr, "clock_bench: %s\n", device.error().message().c_str());
        return 1;
    }
    kiv::Result<kiv::Stream> pose = device->open_stream(0, kiv::Queue{8192});
    kiv::Result<kiv::Stream> imu = device->open_stream(1, kiv::Queue{8192});
    if (!pose || !imu) {
        std::fprintf(stderr, "clock_bench: cannot open the streams\n");
        return 1;
    }
    std::printf("kiv-sim --clock-offset 1 --clock-drift-ppm 50 --delivery-delay 0:5; frames 2-8 s after boot\n");
    const std::int64_t origin = control.clock_origin_ns();
    print_steady("pose 100 Hz", take(*pose, origin, 8.0));
    print_steady("IMU 200 Hz", take(*imu, origin, 8.0));

    control.send({{"cmd", "reboot"}, {"device", 0}, {"ms", 500}});
    std::int64_t rebooted = origin;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (rebooted == origin && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
        rebooted = control.clock_origin_ns();
    }
    std::printf("after a reboot (500 ms)\n");
    print_recovery("pose 100 Hz", take(*pose, rebooted, 6.0));
    print_recovery("IMU 200 Hz", take(*imu, rebooted, 6.0));
    return 0;
}

}  // namespace
}  // namespace kiv::bench

int main(int argc, char** argv)
{
    const std::string path = argc > 1 ? argv[1] : KIV_SIM_PATH;
    return kiv::bench::run(path);
}
