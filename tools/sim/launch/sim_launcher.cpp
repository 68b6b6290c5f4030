/*
 * Forks a child whose stdout is a pipe, reads one JSON line from it, checks it and keeps it for
 * the port getters. start() runs spawn() and then read_start_line(), and stops the child if the
 * second fails. A pid_ above 0 means a child not yet reaped; wait_exit() and stop() set it back to
 * -1 once the child is gone and keep the result in exit_status_.
 */
#include "sim_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "loopback.h"

namespace kiv::sim {
namespace {

constexpr int kStartTimeoutMs = 10000;

bool is_port(const nlohmann::json& object, const char* key)
{
    auto it = object.find(key);
    // The parser stores non-negative integers as unsigned, so -1 and 80.5 fail here. The upper
    // bound keeps the getters' conversion to uint16_t from wrapping: 70000 is refused, 65535
    // passes.
    return it != object.end() && it->is_number_unsigned() && it->get<uint64_t>() <= 65535;
}

// The start line as kiv-sim prints it: the control port and, per device, its
// command and notification ports.
bool valid_start_line(const nlohmann::json& line)
{
    // Everything the getters index is checked here once, which is why they test only the device
    // number.
    if (!line.is_object() || !is_port(line, "control_port")) return false;
    auto devices = line.find("devices");
    if (devices == line.end() || !devices->is_array() || devices->empty()) return false;
    for (const nlohmann::json& device : *devices) {
        if (!device.is_object() || !is_port(device, "command_port") || !is_port(device, "notification_port"))
            return false;
    }
    return true;
}

}  // namespace

SimLauncher::~SimLauncher() { stop(); }

bool SimLauncher::start(const std::string& path, const std::vector<std::string>& args, bool discard_log,
                        std::string* error)
{
    int output = -1;
    if (!spawn(path, args, discard_log, &output, error)) return false;
    // The pipe is closed after this one line, so whatever the child prints on stdout later has no
    // reader.
    bool read = read_start_line(output, path, error);
    ::close(output);
    if (!read) stop(1000);
    return read;
}

bool SimLauncher::spawn(const std::string& path, const std::vector<std::string>& args, bool discard_log, int* output,
                        std::string* error)
{
    int fds[2];
    // Close-on-exec leaves the child only the copy that dup2 puts on stdout. With the parent's
    // write end closed after the fork, a child that dies early gives end of file at once instead
    // of a full timeout.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // The argument list is built before the fork because allocating memory in the child is not
    // async-signal-safe. argv points into words, so words must not change once the pointers are
    // taken.
    std::vector<std::string> words{path};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid reveals that.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(fds[1], STDOUT_FILENO);
        int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) ::dup2(in, STDIN_FILENO);
        if (discard_log) {
            int log = ::open("/dev/null", O_WRONLY);
            if (log >= 0) ::dup2(log, STDERR_FILENO);
        }
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        // A blocked-signal mask survives exec, so a parent that blocks SIGTERM would otherwise
        // pass on a child that stop() cannot end gently.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
        ::close(fds[0]);
        *error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    *output = fds[0];
    // True means only that the fork worked. A failed exec ends the child with 127 and shows up as
    // a missing start line.
    return true;
}

bool SimLauncher::read_start_line(int output, const std::string& path, std::string* error)
{
    std::string line;
    if (!read_line(output, kStartTimeoutMs, &line)) {
        *error = "no start line from " + path;
        return false;
    }
    // Parsing without exceptions yields a discarded value for bad text, which is not an object and
    // so fails the check below.
    start_line_ = nlohmann::json::parse(line, nullptr, false);
    if (!valid_start_line(start_line_)) {
        *error = "unexpected start line: " + line;
        return false;
    }
    // Set only after validation, because the getters take it as leave to index start_line_.
    started_ = true;
    return true;
}

int SimLauncher::device_count() const { return started_ ? static_cast<int>(start_line_["devices"].size()) : 0; }

uint16_t SimLauncher::command_port(int device) const
{
    if (device < 0 || device >= device_count()) return 0;
    return start_line_["devices"][device]["command_port"].get<uint16_t>();
}

uint16_t SimLauncher::notification_port(int device) const
{
    if (device < 0 || device >= device_count()) return 0;
    return start_line_["devices"][device]["notification_port"].get<uint16_t>();
}

uint16_t SimLauncher::control_port() const { return started_ ? start_line_["control_port"].get<uint16_t>() : 0; }

void SimLauncher::send_signal(int signal) const
{
    if (pid_ > 0) ::kill(pid_, signal);
}

int SimLauncher::wait_exit(int timeout_ms)
{
    if (pid_ <= 0) return exit_status_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // Death by a signal has no exit code and is stored as -1.
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return exit_status_;
        }
        // The child can no longer be waited for. Forgetting its pid keeps later signals from
        // reaching an unrelated process that reuses the number.
        if (done < 0 && errno != EINTR) {
            pid_ = -1;
            exit_status_ = -1;
            return exit_status_;
        }
        // Tested after waitpid, so a timeout of 0 still checks once.
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int SimLauncher::stop(int timeout_ms)
{
    if (pid_ <= 0) return exit_status_;
    ::kill(pid_, SIGTERM);
    int status = wait_exit(timeout_ms);
    // wait_exit() returns -1 both for a child still running and for one killed by a signal; only a
    // pid_ still set tells that SIGKILL is needed.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        exit_status_ = -1;
        return -1;
    }
    return status;
}

}  // namespace kiv::sim
