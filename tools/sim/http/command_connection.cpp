/*
 * Serves one command-port connection from the first byte read to the close. read_request feeds
 * socket bytes to an HttpRequestParser until the request is complete, refused or gone.
 * serve_command_connection then gets a RouteResult from the refusal, the "status" fault or the
 * host's route, and either hands the socket to a stream or renders and sends a reply. The reply
 * faults are taken from the host's shared FaultTable on the way, and since a take uses up a
 * counted fault, the order of the takes matters.
 */
#include "http/command_connection.h"

#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <thread>

#include "http/http_reply.h"
#include "log.h"
#include "net.h"

namespace kiv::sim {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kHeadTimeoutMs = 5000;  // a request head must arrive within this
constexpr int kBodyIdleMs = 500;      // a body that pauses this long is shorter than announced
constexpr int kSendStallMs = 5000;
constexpr int kCloseLingerMs = 1000;

// Refused still earns a 400 reply and a log entry with the reason. Gone means there is nobody to
// answer, so the connection ends without a reply.
struct ReadOutcome {
    enum class Kind { Complete, Refused, Gone } kind;
    std::string reason;  // why it was refused
};

// Reads one request. Bytes beyond its end, or a body that never completes,
// mean the host sent something it must not.
ReadOutcome read_request(int fd, HttpRequestParser& parser)
{
    // The deadline is fixed once for the whole head, so a host that sends it byte by byte gains no
    // time. The body wait instead starts afresh with each chunk.
    const auto head_deadline = SteadyClock::now() + std::chrono::milliseconds(kHeadTimeoutMs);
    bool continue_sent = false;
    bool received_any = false;
    char buffer[16384];
    for (;;) {
        int timeout = kBodyIdleMs;
        if (!parser.head_complete()) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(head_deadline - SteadyClock::now()).count();
            timeout = static_cast<int>(left > 0 ? left : 0);
        }
        WaitResult wait = wait_readable(fd, timeout);
        if (wait == WaitResult::Failed) return {ReadOutcome::Kind::Gone, {}};
        // The same timeout means three things: a short body once the head is complete, a broken
        // head if some bytes came, and an idle connection, which gets no reply, if none did.
        if (wait == WaitResult::Timeout) {
            if (parser.head_complete()) return {ReadOutcome::Kind::Refused, "body shorter than its Content-Length"};
            if (received_any) return {ReadOutcome::Kind::Refused, "request head incomplete after 5 s"};
            return {ReadOutcome::Kind::Gone, {}};
        }
        long got = receive_available(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (received_any) return {ReadOutcome::Kind::Refused, "connection closed before the request was complete"};
            return {ReadOutcome::Kind::Gone, {}};
        }
        if (got == 0) continue;
        received_any = true;
        size_t used = parser.feed(buffer, static_cast<size_t>(got));
        if (parser.status() == HttpRequestParser::Status::Error) return {ReadOutcome::Kind::Refused, parser.error()};
        // A host that sent "Expect: 100-continue" may hold its body back until it sees this
        // interim reply, and the idle timeout would then refuse the request.
        if (parser.wants_continue() && !continue_sent) {
            const std::string interim = render_continue();
            send_all(fd, interim.data(), interim.size(), kSendStallMs);
            continue_sent = true;
        }
        if (parser.status() != HttpRequestParser::Status::Complete) continue;
        char extra;
        // Surplus bytes are either left over in the buffer (got 120, used 100) or already waiting
        // in the socket. The peek does not block, so only bytes that have arrived by now are
        // noticed.
        bool more = static_cast<size_t>(got) > used || ::recv(fd, &extra, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
        if (more) {
            // "Content-Length: 0" followed by bytes counts as a body that is too long, while a
            // request without that line is told that the line is absent.
            return {ReadOutcome::Kind::Refused, parser.request().has_content_length
                                                    ? "body longer than its Content-Length"
                                                    : "body without a Content-Length line"};
        }
        return {ReadOutcome::Kind::Complete, {}};
    }
}

// Holds a connection open without a word until the host gives up.
void hold_silently(int fd, CommandHost& host)
{
    char buffer[256];
    // The wait is cut into one-second slices so that a stopping device is noticed even when the
    // host stays quiet. Bytes that arrive are read and dropped.
    while (!host.stopping()) {
        WaitResult wait = wait_readable(fd, 1000);
        if (wait == WaitResult::Failed) return;
        if (wait == WaitResult::Ready && receive_available(fd, buffer, sizeof buffer) < 0) return;
    }
}

// Waits ms unless the host closes first; false when it did.
bool pause_for_host(int fd, int ms)
{
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
    char buffer[256];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0) return true;
        // Incoming bytes are drained and ignored, and the wait resumes with the time that is left,
        // so a talkative host does not shorten the pause.
        WaitResult wait = wait_readable(fd, static_cast<int>(left));
        if (wait == WaitResult::Failed) return false;
        if (wait == WaitResult::Ready && receive_available(fd, buffer, sizeof buffer) < 0) return false;
    }
}

// Returns true for a reply cut short by "close_mid_reply" as well, so the caller still closes in
// the orderly way and the host sees an early end of data.
bool send_reply_bytes(int fd, const std::string& bytes, FaultTable& faults, const std::string& target)
{
    size_t limit = bytes.size();
    if (auto fault = faults.take("close_mid_reply", target)) {
        long long keep = fault->number();
        // A negative value keeps half of the reply, 0 keeps nothing, and a value above the size
        // keeps it whole: for 101 bytes, -1 gives 50 and 500 gives 101.
        limit = keep < 0 ? bytes.size() / 2 : std::min<size_t>(bytes.size(), static_cast<size_t>(keep));
    }
    if (auto fault = faults.take("trickle_reply", target)) {
        for (size_t i = 0; i < limit; ++i) {
            if (!send_all(fd, bytes.data() + i, 1, kSendStallMs)) return false;
            // No pause follows the last byte. The pause also notices a host that has closed, which
            // ends the trickle early.
            if (i + 1 < limit && !pause_for_host(fd, static_cast<int>(fault->number()))) return false;
        }
        return true;
    }
    return send_all(fd, bytes.data(), limit, kSendStallMs);
}

// Ends the reply with FIN and reads until the host closes, so that bytes the
// host sent beyond its request do not turn the close into a reset that could
// destroy the reply before the host has read it.
void close_gracefully(int fd)
{
    ::shutdown(fd, SHUT_WR);
    pause_for_host(fd, kCloseLingerMs);
}

// Builds the damage for one reply. An unknown variant name leaves the status line correct, because
// the result of apply_status_line_variant is not used.
ReplyForm reply_form(FaultTable& faults, const std::string& target)
{
    ReplyForm form;
    if (auto fault = faults.take("bad_status_line", target)) {
        apply_status_line_variant(fault->text().empty() ? "no_reason" : fault->text(), &form);
    }
    if (faults.take("no_content_length", target)) form.omit_content_length = true;
    if (auto fault = faults.take("content_length_delta", target))
        form.content_length_delta = static_cast<long>(fault->number());
    return form;
}

}  // namespace

void serve_command_connection(TrackedConnection& connection, CommandHost& host)
{
    const int fd = connection.fd();
    host.counters().connection("command");
    HttpRequestParser parser;
    ReadOutcome outcome = read_request(fd, parser);
    if (outcome.kind == ReadOutcome::Kind::Gone) return;
    const HttpRequest& request = parser.request();
    const std::string& target = request.target;
    if (!request.method.empty()) host.counters().request(request.method, target);

    RouteResult result;
    if (outcome.kind == ReadOutcome::Kind::Refused) {
        result.reply = error_code_reply(400);
        result.rejection = outcome.reason;
    } else if (auto fault = host.faults().take("status", target)) {
        result.reply = error_code_reply(static_cast<int>(fault->number()));
    } else {
        result = host.route(request);
    }
    if (!result.rejection.empty()) {
        host.counters().rejected(printable(parser.first_line(), 120) + ": " + result.rejection);
        log_warn(host.where(), "refused \"" + printable(parser.first_line(), 120) + "\": " + result.rejection);
    }
    // A stream leaves here, before the reply faults below are taken, so their counts stay as they
    // are.
    if (result.stream_channel >= 0) {
        connection.set_kind(ConnKind::Stream);
        host.serve_stream_on(fd, result.stream_channel);
        return;
    }
    log_debug(host.where(),
              request.method + " " + printable(target, 120) + " -> " + std::to_string(result.reply.status));

    FaultTable& faults = host.faults();
    if (auto fault = faults.take("body", target)) result.reply.body = fault->text();
    // Leaving here, or when the host closes during the stall, skips the power action further down,
    // so a reboot request under "no_reply" does not reboot the device. A "body" fault has been
    // counted down by then.
    if (faults.take("no_reply", target)) return hold_silently(fd, host);
    if (auto fault = faults.take("stall_reply", target)) {
        if (!pause_for_host(fd, static_cast<int>(fault->number()))) return;
    }
    const std::string bytes = render_reply(result.reply, reply_form(faults, target));
    // The device goes down before its 200 goes out, so a host that has the
    // reply finds the ports already closed.
    if (result.power != PowerAction::None) {
        connection.set_kind(ConnKind::Finishing);
        host.power_action(result.power);
    }
    if (send_reply_bytes(fd, bytes, faults, target)) close_gracefully(fd);
}

}  // namespace kiv::sim
