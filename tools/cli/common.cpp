/*
 * Helpers for commands that work on a Session: opening it, reporting failures, noticing a closed
 * standard output and reading "@file" arguments. open_session() reports a failed login through
 * fail(), which sets the exit status.
 */
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "commands.h"

namespace kiv::cli {

std::atomic<bool> interrupted{false};

void fail(Context& context, const std::string& what, const std::string& why)
{
    std::cerr << "kiv: " << what << ": " << why << "\n";
    context.status = 1;
}

bool stdout_closed()
{
    if (!std::cout.good()) return true;
    // A pipe whose reader is gone reports an error before anything is written.
    pollfd out{STDOUT_FILENO, 0, 0};
    return ::poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

bool open_session(Session& session, Context& context)
{
    // The result is kept rather than acted on, because an interrupt during the call takes
    // precedence. The session is then closed whether or not it opened, and false is returned with
    // context.status untouched.
    const bool opened = session.open(context.target);
    if (interrupted) {
        session.close();
        return false;
    }
    if (opened) return true;
    fail(context, "cannot log in to " + context.target.ip + ":" + std::to_string(context.target.port),
         "no exchange took place (the device could not be reached or gave no reply)");
    return false;
}

bool argument_text(const std::string& argument, std::string& text, std::string& error)
{
    if (argument.empty() || argument[0] != '@') {
        text = argument;
        return true;
    }
    // Binary mode keeps the file's bytes unchanged, line endings included.
    std::ifstream file(argument.substr(1), std::ios::binary);
    if (!file) {
        error = "cannot read " + argument.substr(1);
        return false;
    }
    std::ostringstream content;
    content << file.rdbuf();
    text = content.str();
    return true;
}

}  // namespace kiv::cli
