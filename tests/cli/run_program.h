// Runs a program to its end and captures what it printed.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kiv::test {

struct ProgramRun {
    int status = -1;  // exit status, or -1 when it did not exit normally in time
    std::string out;
    std::string err;
};

// A signal to send once `ready` says so, given what the program printed so
// far. Signals go in order; each waits until the one before it has reached
// the program (left its pending set), so that two signals never merge into one.
struct SignalWhen {
    std::function<bool(const ProgramRun&)> ready;
    int signal;
};

// Ready once stdout or stderr contains `text`.
std::function<bool(const ProgramRun&)> printed(std::string text);
// Ready once `event` is true (a peer saw a connection, a file appeared...).
std::function<bool(const ProgramRun&)> when(std::function<bool()> event);
// Ready at once: for a signal that follows the one before it.
std::function<bool(const ProgramRun&)> right_after();

// Standard input is /dev/null.
ProgramRun run_program(const std::vector<std::string>& argv, int timeout_seconds = 60,
                       std::vector<SignalWhen> signals = {});

// Runs the program on a terminal of its own (a pseudo-terminal, standard
// input, output and error alike), typing `input` once it has printed
// `prompt` (an empty `input` types nothing); `out` is everything the
// terminal showed. The terminal is `columns` wide.
ProgramRun run_on_terminal(const std::vector<std::string>& argv, const std::string& prompt, const std::string& input,
                           int timeout_seconds = 60, unsigned short columns = 80);

}  // namespace kiv::test
