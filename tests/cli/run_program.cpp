#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace kiv::test {

ProgramRun run_program(const std::vector<std::string>& argv, int timeout_seconds, std::vector<TimedSignal> signals)
{
    ProgramRun run;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return run;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    const auto started = std::chrono::steady_clock::now();
    const auto end = started + std::chrono::seconds(timeout_seconds);
    pollfd entries[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_pipes = 2;
    while (open_pipes > 0 && std::chrono::steady_clock::now() < end) {
        const auto ran = std::chrono::steady_clock::now() - started;
        while (!signals.empty() && ran >= std::chrono::milliseconds(signals.front().after_ms)) {
            ::kill(pid, signals.front().signal);
            signals.erase(signals.begin());
        }
        if (::poll(entries, 2, 20) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (entries[i].fd < 0 || !(entries[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            ssize_t n = ::read(entries[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
            } else {
                ::close(entries[i].fd);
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
    run.status = open_pipes == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace kiv::test
