/*
 * Runs http_exchange and http_read_line over real loopback TCP connections, with a scripted peer
 * playing the device. A table row supplies the steps the device takes after reading the request,
 * and the shared test body then checks the status, the code, the exact reply text and what
 * http_get_body makes of that text. The reply of a failed exchange is checked too, so the rows
 * also fix how far reading gets before an error stops it. Separate tests cover elapsed time, the
 * sending of a built request, and the line reader used directly on a CCommonSocket.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "scripted_peer.h"
#include "transport/common_socket.h"
#include "transport/http_exchange.h"

using namespace kiv::transport;

using kiv::test::Script;
using kiv::test::ScriptedPeer;
using kiv::test::Step;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kRequest = "GET /System/network HTTP/1.0\r\n\r\n";

// A loopback device.
Endpoint device_at(uint16_t port, int32_t timeout_ms = 3000) { return {"127.0.0.1", port, timeout_ms}; }

// The outcome of an exchange that read a reply with status `code`.
Outcome answered(int32_t code) { return {Status::Ok, code}; }
// The code is 0 because the test starts it at 0 and a failed exchange must leave it there, even
// when a good status line with 200 had already arrived.
Outcome failed(Status status) { return {status, 0}; }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct ExchangeCase {
    const char* name;
    Script device;          // what the device does after reading the request
    Outcome result;         // http_exchange's status and the code it stored
    std::string reply;      // the reply text afterwards
    // Left empty, it means that http_get_body has to report NoBody.
    std::string body = {};  // what http_get_body then yields
    // Rows where the device falls silent lower this to 300, so the time-out strikes long before
    // the device's 3000 ms wait ends and the failure cannot come from a closed connection.
    int32_t timeout_ms = 3000;
};

// Each line passed in must bring its own CR LF; the final CR LF added here is the empty line that
// ends the head.
std::string head(const std::string& lines) { return "HTTP/1.0 200 OK\r\n" + lines + "\r\n"; }

// Many rows end in a wait step, which keeps the connection open so that the exchange must finish
// by its own rules and not because the device closed. The replies expected on failure show the
// order of work: a line is added once it is complete, and a body once it has arrived in full, so
// ShortBody keeps the head but not "abc".
std::vector<ExchangeCase> exchange_cases()
{
    const std::string ok5 = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    // 8 bytes of name, colon and blank, 245 letters and 2 for CR LF make 255, the longest header
    // line accepted. Putting one more "X" in front gives 256 and LineTooLong.
    const std::string long_line = "X-Long: " + std::string(245, 'a') + "\r\n";  // 255 bytes
    std::string many_headers;
    // Exactly 100 lines, numbered 0 to 99. Neither the status line nor the closing empty line
    // counts towards the limit, so this head passes; a 101st header line is still added to the
    // reply before the exchange fails.
    for (int i = 0; i < 100; ++i) many_headers += "X-H: " + std::to_string(i) + "\r\n";
    // Errors surface at different points. A malformed Content-Length stops reading at that line,
    // so its reply lacks the empty line. A bad status line is reported after the whole head was
    // read, so its reply has the empty line. A length that is too large is also refused after the
    // head: 16777217 is 16 * 1024 * 1024 + 1, one byte over the limit. A lone LF ends no line, so
    // 16 + 300 bytes without CR LF run over the limit and leave the reply empty.
    return {
        {"BodyByContentLength", {Step::send(ok5 + "trailing"), Step::wait(3000)}, answered(200), ok5, "hello"},
        {"StatusPassedOn",
         {Step::send("HTTP/1.0 404 Not Found\r\n\r\n")},
         answered(404),
         "HTTP/1.0 404 Not Found\r\n\r\n"},
        {"ServerErrorPassedOn",
         {Step::send("HTTP/1.1 500 Internal Error\r\nContent-Length: 2\r\n\r\n{}")},
         answered(500),
         "HTTP/1.1 500 Internal Error\r\nContent-Length: 2\r\n\r\n{}",
         "{}"},
        {"NoContentLengthEndsAtEmptyLine",
         {Step::send(head("X-A: b\r\n") + "ignored"), Step::wait(5000)},
         answered(200),
         head("X-A: b\r\n")},
        {"ContentLengthWithoutBlank",
         {Step::send(head("Content-Length:3\r\n") + "abc")},
         answered(200),
         head("Content-Length:3\r\n") + "abc",
         "abc"},
        {"ContentLengthWithTab",
         {Step::send(head("Content-Length:\t3\r\n") + "abc")},
         answered(200),
         head("Content-Length:\t3\r\n") + "abc",
         "abc"},
        {"BlankBeforeColonFails",
         {Step::send(head("Content-Length : 3\r\n") + "abc")},
         failed(Status::BadContentLength),
         "HTTP/1.0 200 OK\r\nContent-Length : 3\r\n"},
        {"ContentLengthWithoutNumberFails",
         {Step::send(head("Content-Length: x\r\n"))},
         failed(Status::BadContentLength),
         "HTTP/1.0 200 OK\r\nContent-Length: x\r\n"},
        {"LowerCaseIsNotRecognised",
         {Step::send(head("content-length: 3\r\n") + "abc"), Step::wait(3000)},
         answered(200),
         head("content-length: 3\r\n")},
        {"NegativeMeansNoBody",
         {Step::send(head("Content-Length: -4\r\n") + "abcd"), Step::wait(3000)},
         answered(200),
         head("Content-Length: -4\r\n")},
        {"LaterContentLengthCounts",
         {Step::send(head("Content-Length: 9\r\nContent-Length: 2\r\n") + "ab")},
         answered(200),
         head("Content-Length: 9\r\nContent-Length: 2\r\n") + "ab",
         "ab"},
        {"ZeroBytesInBody",
         {Step::send(head("Content-Length: 3\r\n") + std::string("a\0b", 3))},
         answered(200),
         head("Content-Length: 3\r\n") + std::string("a\0b", 3),
         std::string("a\0b", 3)},
        {"NoReasonPhrase", {Step::send("HTTP/1.0 200\r\n\r\n")}, failed(Status::BadStatusLine), "HTTP/1.0 200\r\n\r\n"},
        {"NotHttp", {Step::send("RTSP/1.0 200 OK\r\n\r\n")}, failed(Status::BadStatusLine), "RTSP/1.0 200 OK\r\n\r\n"},
        {"CloseBeforeEmptyLine",
         {Step::send("HTTP/1.0 200 OK\r\nX-A: b\r\n"), Step::close()},
         failed(Status::ReceiveFailed),
         "HTTP/1.0 200 OK\r\nX-A: b\r\n"},
        {"CloseBeforeStatusLine", {Step::close()}, failed(Status::ReceiveFailed), ""},
        {"ShortBody",
         {Step::send(head("Content-Length: 10\r\n") + "abc"), Step::close()},
         failed(Status::ReceiveFailed),
         head("Content-Length: 10\r\n")},
        {"SilentBeforeEmptyLine",
         {Step::send("HTTP/1.0 200 OK\r\n"), Step::wait(3000)},
         failed(Status::ReceiveFailed),
         "HTTP/1.0 200 OK\r\n",
         {},
         300},
        {"SilentInBody",
         {Step::send(head("Content-Length: 10\r\n") + "abc"), Step::wait(3000)},
         failed(Status::ReceiveFailed),
         head("Content-Length: 10\r\n"),
         {},
         300},
        {"LoneLineFeedsRunPastTheLimit",
         {Step::send("HTTP/1.0 200 OK\n" + std::string(300, 'x')), Step::wait(3000)},
         failed(Status::LineTooLong),
         ""},
        {"LoneLineFeedThenSilence",
         {Step::send("HTTP/1.0 200 OK\nContent-Length: 0\n\n"), Step::wait(3000)},
         failed(Status::ReceiveFailed),
         "",
         {},
         300},
        {"HeaderLineOf255Bytes", {Step::send(head(long_line))}, answered(200), head(long_line)},
        {"HeaderLineOf256Bytes",
         {Step::send(head("X" + long_line)), Step::wait(3000)},
         failed(Status::LineTooLong),
         "HTTP/1.0 200 OK\r\n"},
        {"HundredHeaderLines", {Step::send(head(many_headers))}, answered(200), head(many_headers)},
        {"MoreThanHundredHeaderLines",
         {Step::send(head(many_headers + "X-H: last\r\n")), Step::wait(3000)},
         failed(Status::TooManyHeaderLines),
         "HTTP/1.0 200 OK\r\n" + many_headers + "X-H: last\r\n"},
        {"ContentLengthAboveSixteenMiB",
         {Step::send(head("Content-Length: 16777217\r\n")), Step::wait(3000)},
         failed(Status::BodyTooLarge),
         head("Content-Length: 16777217\r\n")},
        {"ContentLengthBeyondInt32",
         {Step::send(head("Content-Length: 99999999999\r\n")), Step::wait(3000)},
         failed(Status::BodyTooLarge),
         head("Content-Length: 99999999999\r\n")},
    };
}

class HttpExchange : public testing::TestWithParam<ExchangeCase> {};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExchangeCase. Without it a failure message would show the struct as raw bytes.
void PrintTo(const ExchangeCase& c, std::ostream* out) { *out << c.name; }

TEST_P(HttpExchange, ResultReplyAndBody)
{
    const ExchangeCase& c = GetParam();
    // The table rows leave out the reading of the request, so it is put in front here for all of
    // them.
    Script script{Step::read_request()};
    script.insert(script.end(), c.device.begin(), c.device.end());
    ScriptedPeer device({script});

    std::string reply;
    int32_t code = 0;
    EXPECT_EQ(http_exchange(device_at(device.port(), c.timeout_ms), kRequest, reply, code), c.result.status);
    EXPECT_EQ(code, c.result.code);
    EXPECT_EQ(reply, c.reply);
    std::string body;
    // The reply is parsed whatever the exchange returned: after a failure it holds at most the
    // head, which must give NoBody.
    EXPECT_EQ(http_get_body(reply, body), c.body.empty() ? Status::NoBody : Status::Ok);
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(device.received(0), kRequest);
    // The exchange closes its connection before it returns.
    bool device_closes = false;
    // Where the script closes the connection itself, waiting for the client's close would prove
    // nothing, so those rows skip the check.
    for (const Step& step : c.device) device_closes |= step.kind == Step::Kind::Close;
    if (!device_closes) {
        EXPECT_TRUE(device.wait_client_close(0, 1s));
    }
}

// The row names become test names, so they must be unique and consist of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Replies, HttpExchange, testing::ValuesIn(exchange_cases()),
                         [](const testing::TestParamInfo<ExchangeCase>& info) { return info.param.name; });

TEST(HttpExchangeRules, RefusedConnectionFailsAfterTheWindow)
{
    std::string reply;
    int32_t code = 0;
    auto start = Clock::now();
    EXPECT_EQ(http_exchange(device_at(kiv::test::unused_port()), kRequest, reply, code), Status::ConnectFailed);
    // A loopback port without a listener refuses at once, so a long run shows that the exchange
    // uses up its 3000 ms window before giving up. The bound leaves 0.2 s of slack.
    EXPECT_GT(seconds_since(start), 2.8);
    EXPECT_TRUE(reply.empty());
}

TEST(HttpExchangeRules, ReplyWithoutContentLengthReturnsWithoutWaitingForClose)
{
    ScriptedPeer device({{Step::read_request(), Step::send("HTTP/1.0 200 OK\r\n\r\n"), Step::wait(6000)}});
    std::string reply;
    int32_t code = 0;
    auto start = Clock::now();
    EXPECT_EQ(http_exchange(device_at(device.port()), kRequest, reply, code), Status::Ok);
    EXPECT_EQ(code, 200);
    // Below both the 3 s time-out and the 6 s for which the device stays open, so only the empty
    // line can have ended the exchange.
    EXPECT_LT(seconds_since(start), 2.0);
}

TEST(HttpExchangeRules, SendsTheRequestWithItsBody)
{
    std::string request;
    // Asserted, since a request that was not built would make the comparison at the end
    // meaningless.
    ASSERT_EQ(http_build_request(request, 1, "/Config/smart", "{\"a\":1}", 7), Status::Ok);
    ScriptedPeer device({{Step::read_request(), Step::send("HTTP/1.0 200 OK\r\n\r\n")}});
    std::string reply;
    int32_t code = 0;
    EXPECT_EQ(http_exchange(device_at(device.port()), request, reply, code), Status::Ok);
    EXPECT_EQ(device.received(0), request);
}

TEST(HttpExchangeRules, TrickleOfHeaderLinesEndsAtTheOverallDeadline)
{
    // Every line arrives within the socket time-out, but the exchange as a
    // whole may not run past its deadline.
    Script script{Step::read_request(), Step::send("HTTP/1.0 200 OK\r\n")};
    // The lines go out about 2, 4 and so on up to 16 s after the start, and no empty line ever
    // follows.
    for (int i = 0; i < 8; ++i) {
        script.push_back(Step::wait(2000));
        script.push_back(Step::send("X-Slow: " + std::to_string(i) + "\r\n"));
    }
    ScriptedPeer device({script});
    std::string reply;
    int32_t code = 0;
    auto start = Clock::now();
    EXPECT_EQ(http_exchange(device_at(device.port()), kRequest, reply, code), Status::ReceiveFailed);
    double elapsed = seconds_since(start);
    // Ending near 3 s would mean the socket time-out had struck, and ending near 16 s that the
    // script had run out. The range between the bounds excludes both.
    EXPECT_GT(elapsed, 9.5);
    EXPECT_LT(elapsed, 12.0);
}

TEST(HttpReadLine, TakesExactlyOneLineAndLeavesTheRest)
{
    // The first send holds one full line and part of the next, so the reader must not lose "cd\r"
    // while returning "ab\r\n". The pause then splits a CR from its LF, which must still be
    // recognised as one line end.
    ScriptedPeer device({{Step::send("ab\r\ncd\r"), Step::wait(100), Step::send("\nef\n\r\n"), Step::wait(3000)}});
    CCommonSocket socket(3000);
    ASSERT_TRUE(socket.Connect("127.0.0.1", device.port()));
    // One byte more than the capacity of 255 passed below, which leaves room for the terminating
    // zero.
    char line[256];
    int32_t length = 0;
    EXPECT_EQ(http_read_line(socket, line, 255, length), Status::Ok);
    EXPECT_EQ(length, 4);
    EXPECT_STREQ(line, "ab\r\n");
    EXPECT_EQ(http_read_line(socket, line, 255, length), Status::Ok);
    EXPECT_EQ(length, 4);
    EXPECT_STREQ(line, "cd\r\n");
    // A lone LF does not end a line.
    EXPECT_EQ(http_read_line(socket, line, 255, length), Status::Ok);
    EXPECT_EQ(length, 5);
    EXPECT_STREQ(line, "ef\n\r\n");
    // Index 5 holds the terminator, and index 6 lies beyond it. The array is not initialised here,
    // so this zero has to come from http_read_line clearing more than the line needs.
    EXPECT_EQ(line[6], '\0');
}

TEST(HttpReadLine, LimitsAndFailures)
{
    ScriptedPeer device({{Step::send("abcdef\r\n"), Step::close()}});
    CCommonSocket socket(3000);
    ASSERT_TRUE(socket.Connect("127.0.0.1", device.port()));
    char line[16];
    int32_t length = 0;
    // The two refused calls must not take anything from the socket, as the read after them still
    // starts at "a".
    EXPECT_EQ(http_read_line(socket, nullptr, 8, length), Status::BadLineBuffer);
    EXPECT_EQ(http_read_line(socket, line, 0, length), Status::BadLineBuffer);
    // No CR LF within the capacity.
    EXPECT_EQ(http_read_line(socket, line, 4, length), Status::LineTooLong);
    // Compared by length, because four bytes fill the capacity and no terminator may be assumed
    // after them.
    EXPECT_EQ(std::string(line, 4), "abcd");
    // The four bytes of the line that was too long are used up, so reading goes on with "ef\r\n"
    // and not from the start of the line.
    EXPECT_EQ(http_read_line(socket, line, 16, length), Status::Ok);
    EXPECT_EQ(length, 4);
    EXPECT_STREQ(line, "ef\r\n");
    // The device closed: nothing more to receive.
    EXPECT_EQ(http_read_line(socket, line, 16, length), Status::ReceiveFailed);
}

}  // namespace
