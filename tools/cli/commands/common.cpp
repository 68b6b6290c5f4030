/*
 * Gives the subcommands their common ground: reporting errors, logging in, asking for
 * confirmation, checking numbers and reading arguments from files. Failures are not thrown; they
 * are printed on stderr and left as a status in the shared Context, and the caller has to return
 * by itself. The interrupted flag is defined here and is consulted after a login, so that an
 * interrupt is not reported as a failure.
 */
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "commands/commands.h"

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
    // A timeout of 0 makes poll() return at once. No events are requested because POSIX reports
    // these three conditions regardless.
    return ::poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

void fail(Context& context, const std::string& what, const kiv::Error& error) { fail(context, what, error.summary()); }

std::optional<Login> open_device(Context& context, LoginHandlers handlers)
{
    kiv::Result<Login> login = log_in(context.target, std::move(handlers));
    // Tested before the result, so a login that succeeded despite the interrupt is dropped here,
    // and one that failed prints no error.
    if (interrupted) return std::nullopt;
    if (login) return std::move(*login);
    fail(context, "cannot log in to " + context.target.ip + ":" + std::to_string(context.target.port), login.error());
    return std::nullopt;
}

bool confirmed(Context& context, const Confirmation& step, bool yes)
{
    if (yes) return true;
    if (!::isatty(STDIN_FILENO)) {
        std::cerr << "kiv: " << step.what << ": give --yes to " << step.purpose << " when not asked on a terminal\n";
        context.status = kUsageStatus;
        return false;
    }
    std::cerr << "kiv: " << step.question << "? [y/N] " << std::flush;
    std::string answer;
    // At the end of input the answer stays empty and counts as a no.
    std::getline(std::cin, answer);
    if (answer == "y" || answer == "Y" || answer == "yes") return true;
    fail(context, step.what, "not confirmed; nothing was sent");
    return false;
}

namespace {

CLI::Validator number_check(bool zero_allowed)
{
    return CLI::Validator(
        [zero_allowed](std::string& text) {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            // A leftover character refuses "5x". The comparison is negated as a whole so that NaN,
            // for which both comparisons are false, is refused too.
            if (text.empty() || *end || !(zero_allowed ? value >= 0 : value > 0))
                return std::string(zero_allowed ? "needs a number of 0 or more" : "needs a number above 0") +
                       ", got '" + text + "'";
            return std::string();
        },
        zero_allowed ? "NUMBER>=0" : "NUMBER>0");
}

}  // namespace

CLI::Validator above_zero() { return number_check(false); }
CLI::Validator zero_or_more() { return number_check(true); }

std::string version_text()
{
    const int v = kiv::Library::version();
    char text[64];
    // One byte per part: 0x10203 shifted by 16 gives 1, by 8 and masked gives 2, and the lowest
    // byte is 3.
    std::snprintf(text, sizeof text, "kiv %d.%d.%d (library 0x%X)", (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, v);
    return text;
}

bool argument_text(const std::string& argument, std::string& text, std::string& error)
{
    if (argument.empty() || argument[0] != '@') {
        text = argument;
        return true;
    }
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
