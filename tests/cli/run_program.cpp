/*
 * Starts a program as a child process, gathers its output while it runs, and reaps it to learn its
 * exit status. Both runners share one shape: fork, exec in the child, then a loop in the parent
 * that polls in steps of 20 ms until the output ends or the deadline passes. The small function
 * makers build conditions that the pipe loop asks before it sends each signal. A child whose
 * output is still open at the deadline is killed before the wait for it.
 */
#include "run_program.h"

#include <fcntl.h>
#include <pty.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace kiv::test {

namespace {

// Whether `signal` waits in the process's or one of its threads' pending sets
// (the masks of /proc/PID/status, in hexadecimal).
bool signal_pending(pid_t pid, int signal)
{
    // Nothing has been sent yet when the signal is 0, and the shift below needs a count that is
    // not negative.
    if (signal <= 0) return false;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // Signal n is bit n - 1 of the mask: SIGTERM, 15, gives 0x4000.
    const unsigned long long bit = 1ull << (signal - 1);
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
        if (std::stoull(line.substr(line.find(':') + 1), nullptr, 16) & bit) return true;
    }
    // A status file that cannot be opened also ends here, so the signal counts as delivered.
    return false;
}

}  // namespace

std::function<bool(const ProgramRun&)> printed(std::string text)
{
    // The text is captured by value, so the condition may outlive the caller's string. An empty
    // text is found at once.
    return [text](const ProgramRun& run) {
        return run.out.find(text) != std::string::npos || run.err.find(text) != std::string::npos;
    };
}

std::function<bool(const ProgramRun&)> when(std::function<bool()> event)
{
    return [event](const ProgramRun&) { return event(); };
}

std::function<bool(const ProgramRun&)> right_after()
{
    return [](const ProgramRun&) { return true; };
}

ProgramRun run_program(const std::vector<std::string>& argv, int timeout_seconds, std::vector<SignalWhen> signals)
{
    ProgramRun run;
    int out[2], err[2];
    // The close-on-exec flag does not pass to copies made by dup2, so the program keeps its stdout
    // and stderr but not the original pipe ends.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return run;
    std::vector<char*> args;
    // These pointers borrow from argv, which outlives the call. The list is built before the fork
    // so that the child has nothing to allocate.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        // No terminal and no input: what the program asks, it asks in vain.
        const int nothing = ::open("/dev/null", O_RDONLY);
        if (nothing >= 0) ::dup2(nothing, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    pollfd entries[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    // A pipe counts as open until its end of file, which cannot come while the parent still holds
    // its own copy of the write end.
    int open_pipes = 2;
    int sent = 0;  // the last signal sent, 0 before the first
    while (open_pipes > 0 && std::chrono::steady_clock::now() < end) {
        // The pending check comes before the condition, so a condition is not asked while the
        // previous signal still waits. One signal at most goes out per turn.
        if (!signals.empty() && !signal_pending(pid, sent) && signals.front().ready(run)) {
            sent = signals.front().signal;
            ::kill(pid, sent);
            signals.erase(signals.begin());
        }
        if (::poll(entries, 2, 20) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A pipe whose writers are gone and which holds no more data can report POLLHUP
            // without POLLIN; the read then returns 0 and closes it here.
            if (entries[i].fd < 0 || !(entries[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            ssize_t n = ::read(entries[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
            } else {
                ::close(entries[i].fd);
                // poll skips negative descriptors, so the other pipe can go on alone.
                entries[i].fd = -1;
                --open_pipes;
            }
        }
    }
    if (open_pipes > 0) ::kill(pid, SIGKILL);
    for (pollfd& entry : entries)
        if (entry.fd >= 0) ::close(entry.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit with 3 gives 3 and a failed exec gives 127; death by a signal or a passed deadline
    // gives -1.
    run.status = open_pipes == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

ProgramRun run_on_terminal(const std::vector<std::string>& argv, const std::string& prompt, const std::string& input,
                           int timeout_seconds, unsigned short columns)
{
    ProgramRun run;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int terminal = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    // The size is handed over at creation, so the program finds the right width from its first
    // look.
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
    if (pid < 0) return run;
    if (pid == 0) {
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    bool typed = false, open = true;
    while (open && std::chrono::steady_clock::now() < end) {
        // The search covers all output so far, since a prompt may arrive split over two reads.
        if (!typed && !input.empty() && run.out.find(prompt) != std::string::npos) {
            typed = ::write(terminal, input.data(), input.size()) == static_cast<ssize_t>(input.size());
        }
        pollfd entry{terminal, POLLIN, 0};
        if (::poll(&entry, 1, 20) <= 0) continue;
        char buffer[4096];
        // Both output streams arrive through this one descriptor, so err stays empty.
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n > 0)
            run.out.append(buffer, static_cast<size_t>(n));
        else
            open = false;  // EIO once the program has ended and closed the terminal
    }
    if (open) ::kill(pid, SIGKILL);
    ::close(terminal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = !open && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace kiv::test
