// Launcher of the simulated device kiv-sim for integration tests.
//
//   kiv::test::SimProcess sim({"--devices", "2"});
//   ASSERT_TRUE(sim.ok()) << sim.error();
//   login_info.port = sim.command_port(1);
//   sim.inject_fault("no_heartbeat");
//   EXPECT_GE(sim.wait_for_counter("/heartbeats_received", 1), 1u);
//
// The constructor starts the binary named by KIV_SIM_PATH with the extra
// arguments through kiv::sim::SimLauncher (see sim_launcher.h: the start line,
// the stop, the end with the creating thread). Control commands and counters
// are documented in `kiv-sim --help`.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim_launcher.h"

namespace kiv::test {

// The kiv-sim binary of this build.
std::string sim_path();

class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // True once the start line was read; error() says what went wrong.
    bool ok() const { return launcher_.started(); }
    const std::string& error() const { return error_; }
    pid_t pid() const { return launcher_.pid(); }

    int device_count() const { return launcher_.device_count(); }
    uint16_t command_port(int device = 0) const { return launcher_.command_port(device); }
    uint16_t notification_port(int device = 0) const { return launcher_.notification_port(device); }
    uint16_t control_port() const { return launcher_.control_port(); }

    // Sends one command object over a fresh control connection and returns
    // the answer; {"ok":false,"error":...} when the simulator cannot be reached.
    nlohmann::json control(const nlohmann::json& command) const;

    // The device's counters object (see "counters" in kiv-sim --help), empty on failure.
    nlohmann::json counters(int device = 0) const;
    // One counter by JSON pointer, e.g. "/heartbeats_received",
    // "/streams/1/frames" or "/activity/keyFramesSaved"; 0 when absent or not
    // a non-negative integer.
    uint64_t counter(const std::string& pointer, int device = 0) const;
    // How often "METHOD target" reached the device, e.g. ("GET", "/System/network").
    uint64_t request_count(const std::string& method, const std::string& target, int device = 0) const;
    // Polls the counter every 10 ms until it reaches at_least or timeout_ms
    // pass; returns its last value.
    uint64_t wait_for_counter(const std::string& pointer, uint64_t at_least, int timeout_ms = 5000,
                              int device = 0) const;

    // Sets a fault; options may hold "path", "channel", "after" and "count".
    // A null value means the fault's default. True when the simulator took it.
    bool inject_fault(const std::string& name, const nlohmann::json& value = nullptr, int device = 0,
                      const nlohmann::json& options = nlohmann::json::object()) const;
    bool clear_faults(int device = 0) const;

    // Stops the process: SIGTERM, then SIGKILL after timeout_ms. Returns the
    // exit status, or -1 when it had to be killed or was not running.
    int stop(int timeout_ms = 5000) { return launcher_.stop(timeout_ms); }
    // Sends a signal without waiting (for tests of the simulator's own exit).
    void send_signal(int signal) const { launcher_.send_signal(signal); }
    // Waits up to timeout_ms for the process to exit on its own; returns its
    // exit status, or -1 (still running or killed by a signal).
    int wait_exit(int timeout_ms) { return launcher_.wait_exit(timeout_ms); }

private:
    kiv::sim::SimLauncher launcher_;
    std::string error_;
};

}  // namespace kiv::test
