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

ProgramRun run_program(const std::vector<std::string>& argv, int timeout_seconds = 60);

}  // namespace kiv::test
