// Starts kiv-sim as a child process for `kiv demo` and stops it again.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kiv::cli {

class SimRunner {
public:
    ~SimRunner();
    // Starts the simulator with `arguments` and reads its start line; false
    // (with `error` set) when it cannot be found, started or understood.
    bool start(const std::vector<std::string>& arguments, std::string& error);
    // Asks the simulator to stop (SIGTERM) and waits for it.
    void stop();

    const nlohmann::json& start_line() const { return start_line_; }
    // The first device's command port from the start line.
    int command_port() const { return command_port_; }
    // Where the simulator binary was found.
    const std::string& path() const { return path_; }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    nlohmann::json start_line_;
    int command_port_ = 0;
    std::string path_;
};

// kiv-sim next to this program (installed or in the build tree), or on PATH.
std::string find_simulator();

}  // namespace kiv::cli
