/*
 * Starts the command-line program as a child process, reads its first output line to learn which
 * port it listens on, and later ends it with a signal and collects its exit code. The constructor
 * blocks until that line arrives, the output ends or 15 seconds pass; the destructor stops a child
 * still running.
 */
#include "view_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

namespace kiv::test {

ViewProcess::ViewProcess(uint16_t device_port, const std::vector<std::string>& extra, const std::string& subcommand,
                         bool keep_stderr)
{
    std::vector<std::string> args{KIV_CLI_PATH, "--port",   std::to_string(device_port),
                                  subcommand,   "--listen", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    // These pointers lead into the strings of args, which must stay unchanged until the exec.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    // Close-on-exec drops the child's original pipe ends; the copies dup2 makes lack the flag and
    // survive.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    int err = -1;
    if (keep_stderr) {
        char path[] = "/tmp/kiv-serving-stderr-XXXXXX";
        err = ::mkostemp(path, O_CLOEXEC);
        if (err < 0) return;
        stderr_path_ = path;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        // A test that dies takes its viewer along.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(out[1], STDOUT_FILENO);
        if (err >= 0) ::dup2(err, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (err >= 0) ::close(err);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    char c;
    while (std::chrono::steady_clock::now() < end) {
        pollfd entry{out[0], POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0) continue;
        // With the parent's write end closed, a child that exits early gives end of file here, not
        // a wait for the deadline.
        if (::read(out[0], &c, 1) != 1 || c == '\n') break;
        first_line_ += c;
    }
    ::close(out[0]);
    std::smatch match;
    if (std::regex_search(first_line_, match, std::regex(R"((?:http|ws)://127\.0\.0\.1:(\d+))")))
        port_ = std::stoi(match[1].str());
}

ViewProcess::~ViewProcess()
{
    stop();
    if (!stderr_path_.empty()) ::unlink(stderr_path_.c_str());
}

std::string ViewProcess::errors() const
{
    std::ifstream file(stderr_path_);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Returns the exit code, or -1 if there is no child, a signal ended it, or it outlasted 10 seconds
// and was killed.
int ViewProcess::stop(int signal)
{
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t done = 0;
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    // The pid is reaped and may be reused, so a second stop() must not signal it.
    pid_ = -1;
    return done != 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kiv::test
