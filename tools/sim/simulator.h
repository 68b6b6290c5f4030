// The devices of one kiv-sim process and its control port.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/control_server.h"
#include "device.h"
#include "json_util.h"
#include "sim_options.h"

namespace kiv::sim {

class Simulator {
public:
    Simulator(const SimOptions& options, std::function<void()> quit);
    ~Simulator();

    bool open(std::string* error);  // binds every port
    void start();
    void stop();
    // The one JSON line printed on stdout once every port listens.
    Json start_line() const;

private:
    SimOptions options_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::unique_ptr<ControlServer> control_;
};

}  // namespace kiv::sim
