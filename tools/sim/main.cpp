// kiv-sim: a simulated positioning device. See kiv-sim --help.
#include <signal.h>

#include <cstdio>
#include <string>

#include "log.h"
#include "recording/read_warning.h"
#include "sim_options.h"
#include "simulator.h"

namespace {

// Signals are taken by sigwait on the main thread only; every other thread
// starts with them blocked.
sigset_t stop_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// A --replay recording read only in part (cut short) is said so on stderr.
void print_reading_warning(const std::string& text) { std::fprintf(stderr, "kiv-sim: warning: %s\n", text.c_str()); }

}  // namespace

int main(int argc, char** argv)
{
    kiv::recording::set_warning_sink(print_reading_warning);
    kiv::sim::SimOptions options;
    int done = kiv::sim::parse_options(argc, argv, &options);
    if (done >= 0) return done;
    kiv::sim::set_log_level(options.log_level);

    signal(SIGPIPE, SIG_IGN);
    // A shell starts background jobs with SIGINT ignored; sigwait needs the
    // default disposition to see it.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    kiv::sim::Simulator simulator(options, [] { kill(getpid(), SIGTERM); });
    std::string error;
    if (!simulator.open(&error)) {
        kiv::sim::log_error("main", error);
        return 1;
    }
    simulator.start();
    const std::string line = kiv::sim::to_text(simulator.start_line()) + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    kiv::sim::log_info("main", "serving " + std::to_string(options.devices) + " device(s) on " + options.bind);

    int received = 0;
    sigwait(&signals, &received);
    kiv::sim::log_info("main", std::string("stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
    simulator.stop();
    return 0;
}
