// `kiv view` (or another serving subcommand: `kiv bridge`) as a child
// process for the tests: started against a device, its address read from
// its first line, stopped with SIGTERM.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::test {

class ViewProcess {
public:
    // Runs `kiv --port DEVICE_PORT SUBCOMMAND --listen 127.0.0.1:0 EXTRA...`;
    // with `keep_stderr`, what it writes on stderr is kept for errors().
    ViewProcess(uint16_t device_port, const std::vector<std::string>& extra = {},
                const std::string& subcommand = "view", bool keep_stderr = false);
    ~ViewProcess();
    ViewProcess(const ViewProcess&) = delete;
    ViewProcess& operator=(const ViewProcess&) = delete;

    bool ok() const { return port_ > 0; }
    const std::string& first_line() const { return first_line_; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // The signal (SIGTERM, SIGINT for Ctrl-C), then the exit status (-1
    // when it had not ended within 10 s and had to be killed).
    int stop(int signal = SIGTERM);
    // What it wrote on stderr so far (with `keep_stderr`).
    std::string errors() const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string first_line_;
    std::string stderr_path_;
};

}  // namespace kiv::test
