// Runs a program to its end and captures what it printed.
#pragma once

#include <string>
#include <vector>

namespace kiv::test {

struct ProgramRun {
    int status = -1;  // exit status, or -1 when it did not exit normally in time
    std::string out;
    std::string err;
};

// A signal to send to the program this long after it started.
struct TimedSignal {
    int after_ms;
    int signal;
};

ProgramRun run_program(const std::vector<std::string>& argv, int timeout_seconds = 60,
                       std::vector<TimedSignal> signals = {});

}  // namespace kiv::test
