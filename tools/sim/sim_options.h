// The command line of kiv-sim.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "faults/faults.h"
#include "log.h"
#include "stream/stream_session.h"

namespace kiv::sim {

struct SimOptions {
    int devices = 1;
    std::string bind = "127.0.0.1";
    uint16_t command_port = 0;       // device i listens on command_port + i when not 0
    uint16_t notification_port = 0;  // likewise
    uint16_t control_port = 0;
    int reboot_ms = 2000;
    int status_interval_ms = 1000;
    StreamSettings stream;
    std::vector<FaultSetting> faults;
    LogLevel log_level = LogLevel::Info;
};

// Parses the command line. Returns -1 to go on, or the exit code when the
// program is done (after --help, --version or a usage error, reported on
// stderr or stdout as usual).
int parse_options(int argc, char** argv, SimOptions* options);

// The reference text after the option list of --help.
std::string help_footer();

}  // namespace kiv::sim
