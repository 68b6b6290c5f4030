// Runs kiv-sim as a child process and reads its start line.
//
//   kiv::sim::SimLauncher sim;
//   if (!sim.start(path, {"--devices", "2"}, false, &error)) ...
//   connect to sim.command_port(1), sim.control_port() ...
//
// start() waits up to 10 s for the one JSON line kiv-sim prints on stdout
// once every port listens:
//   {"control_port":C,"devices":[{"command_port":A,"notification_port":B},...],...}
// The child receives SIGTERM when the thread that started it ends, so a
// crashed parent leaves no simulator behind; start it on the thread that owns
// it. The destructor stops it: SIGTERM, then SIGKILL after 5 s.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kiv::sim {

class SimLauncher {
public:
    SimLauncher() = default;
    ~SimLauncher();
    SimLauncher(const SimLauncher&) = delete;
    SimLauncher& operator=(const SimLauncher&) = delete;

    // Starts the binary at path with args and reads the start line; false with
    // *error set when it cannot be started or prints no valid start line (the
    // child is stopped then). discard_log sends the child's stderr to /dev/null.
    bool start(const std::string& path, const std::vector<std::string>& args, bool discard_log, std::string* error);

    // True once the start line was read.
    bool started() const { return started_; }
    pid_t pid() const { return pid_; }

    // The ports of the start line; 0 for a device it does not list.
    int device_count() const;
    uint16_t command_port(int device = 0) const;
    uint16_t notification_port(int device = 0) const;
    uint16_t control_port() const;

    // Stops the process: SIGTERM, then SIGKILL after timeout_ms. Returns the
    // exit status, or -1 when it had to be killed or was not running.
    int stop(int timeout_ms = 5000);
    // Sends a signal without waiting.
    void send_signal(int signal) const;
    // Waits up to timeout_ms for the process to exit on its own; returns its
    // exit status, or -1 (still running or killed by a signal).
    int wait_exit(int timeout_ms);

private:
    bool spawn(const std::string& path, const std::vector<std::string>& args, bool discard_log, int* output,
               std::string* error);
    bool read_start_line(int output, const std::string& path, std::string* error);

    bool started_ = false;
    pid_t pid_ = -1;
    int exit_status_ = -1;
    nlohmann::json start_line_;
};

}  // namespace kiv::sim
