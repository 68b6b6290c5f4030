/*
 * Finds the simulator binary, runs it as a child with its standard output on a pipe, and learns
 * its command port from the first line it prints, which must be JSON. start() succeeds only when a
 * positive port was read; after a bad or absent line it stops the child itself. pid_ and output_
 * record what is still held, and stop() releases both, so it may be called repeatedly and runs
 * again from the destructor.
 */
#include "sim_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

namespace kiv::cli {

namespace {

bool executable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

std::string own_directory()
{
    char path[PATH_MAX] = {};
    // readlink() adds no terminator, so the string is built from the returned length.
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    std::string self(path, static_cast<size_t>(length));
    return self.substr(0, self.rfind('/'));
}

// The first line the child writes, within `limit`.
bool read_line(int fd, std::string& line, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    char c;
    while (std::chrono::steady_clock::now() < end) {
        pollfd entry{fd, POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // A timeout or an interrupted poll goes back to the deadline check.
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        // Reading single bytes leaves whatever follows the newline in the pipe. A child that exits
        // early gives end of file here, which ends the wait at once.
        if (::read(fd, &c, 1) != 1) return false;
        if (c == '\n') return true;
        line += c;
    }
    return false;
}

int first_command_port(const nlohmann::json& line)
{
    const nlohmann::json* device = &line;
    // Without a non-empty "devices" array, the port is looked for in the top-level object.
    if (line.contains("devices") && line["devices"].is_array() && !line["devices"].empty()) device = &line["devices"][0];
    for (const char* key : {"command_port", "commandPort", "command"}) {
        if (device->contains(key) && (*device)[key].is_number_integer()) return (*device)[key].get<int>();
    }
    return 0;
}

}  // namespace

std::string find_simulator()
{
    // A KIV_SIM that is not executable is passed over and the search goes on.
    if (const char* configured = std::getenv("KIV_SIM"); configured && executable(configured)) return configured;
    const std::string here = own_directory();
    for (const std::string& candidate : {here + "/kiv-sim", here + "/../sim/kiv-sim"})
        if (executable(candidate)) return candidate;
    if (const char* path = std::getenv("PATH")) {
        std::string dirs = path;
        size_t start = 0;
        while (start <= dirs.size()) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            std::string candidate = dirs.substr(start, end - start) + "/kiv-sim";
            if (executable(candidate)) return candidate;
            start = end + 1;
        }
    }
    return {};
}

SimRunner::~SimRunner() { stop(); }

bool SimRunner::start(const std::vector<std::string>& arguments, std::string& error)
{
    path_ = find_simulator();
    if (path_.empty()) {
        error = "kiv-sim not found (next to kiv, in ../sim, on PATH, or in $KIV_SIM)";
        return false;
    }
    int pipe_ends[2];
    // Close-on-exec keeps the pipe's own descriptors out of the simulator; the dup2() copy on its
    // standard output does not inherit the flag.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        error = "cannot make a pipe";
        return false;
    }
    // Built before the fork so that the child needs no allocation; the pointers borrow from path_
    // and arguments, which outlive the call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path_.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(pipe_ends[1], STDOUT_FILENO);
        int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);
        ::execv(path_.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    // The parent has closed its write end, without which the child's exit would not show as end of
    // file. Storing the read end before the fork check lets stop() close it in either case.
    output_ = pipe_ends[0];
    if (pid_ < 0) {
        error = "cannot start " + path_;
        return false;
    }
    std::string line;
    if (!read_line(output_, line, std::chrono::seconds(10))) {
        error = path_ + " printed no start line";
        stop();
        return false;
    }
    // Parsing without exceptions: bad JSON gives a discarded value, treated as port 0.
    start_line_ = nlohmann::json::parse(line, nullptr, false);
    command_port_ = start_line_.is_discarded() ? 0 : first_command_port(start_line_);
    if (command_port_ <= 0) {
        error = "cannot read the ports from: " + line;
        stop();
        return false;
    }
    return true;
}

void SimRunner::stop()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // Up to 100 waits of 50 ms give the child about five seconds to exit.
        for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // If the loop already reaped the child, this returns -1 rather than 0, and the forced kill
        // is skipped.
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    pid_ = -1;
    if (output_ >= 0) ::close(output_);
    output_ = -1;
}

}  // namespace kiv::cli
