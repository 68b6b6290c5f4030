// Generic configuration access against a scripted HTTP device.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>
#include <memory>
#include <ostream>
#include <string>

#if !defined(_WIN32)
#include "loopback.h"
#endif
#include "kiv_handle.h"
#include "kiv_sdk.h"
#include "scripted_peer.h"
#include "transport/cfg_access.h"

using namespace kiv::transport;

namespace kiv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// No reply body in these tests contains this byte, so a buffer position that still holds it was
// not written by the call.
constexpr char kUntouched = '\x7E';
constexpr auto kNoTraffic = 300ms;

Script answer(const std::string& reply) { return {Step::read_request(), Step::send(reply), Step::close()}; }

// handle_ is filled in by hand instead of by a login. peer_ stays null until start() runs, so
// request() belongs in tests that called start() and not in those that set the address themselves.
class CfgTest : public ::testing::Test {
protected:
    // Runs once per suite, and the fixtures derived from this one inherit it, so a single process
    // may repeat the initialisation.
    static void SetUpTestSuite() { net_kiv_sdk_init(); }

    void start(std::vector<Script> scripts)
    {
        peer_ = std::make_unique<ScriptedPeer>(std::move(scripts));
        std::strcpy(handle_.ip, "127.0.0.1");
        handle_.command_port = peer_->port();
        handle_.timeout_ms = 3000;
    }

    std::string request() const { return peer_->received(0); }

    net_kiv_handle handle_;
    std::unique_ptr<ScriptedPeer> peer_;
};

// --- Reads -----------------------------------------------------------------

struct ReadCase {
    const char* name;
    std::string reply;
    // What the call is told, not the real size: the array in the test has 16 bytes, so a case must
    // not exceed 16.
    int buffer_size;
    int result;
    std::string buffer;  // the whole 16-byte buffer afterwards
};

// googletest finds this overload by argument-dependent lookup; without it a failure would print
// the struct as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class CfgReadTest : public CfgTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(CfgReadTest, CopiesAtMostBufferSizeBytesOfTheBody)
{
    const ReadCase& c = GetParam();
    start({answer(c.reply)});
    char buffer[16];
    std::memset(buffer, kUntouched, sizeof buffer);

    EXPECT_EQ(net_kiv_get_cfg(&handle_, "/Config/any?Key=1", buffer, c.buffer_size), c.result);
    // Comparing all 16 bytes by length makes embedded zeros count and exposes a write past
    // buffer_size.
    EXPECT_EQ(std::string(buffer, sizeof buffer), c.buffer);
    EXPECT_EQ(request().substr(0, 28), "GET /Config/any?Key=1 HTTP/1");
}

const std::string kFifty = "{\"a\":\"0123456789012345678901234567890123456789012\"}";
const std::string k16 = std::string(16, kUntouched);

// ShortBodyLeavesTheRest copies 5 bytes and expects the other 11 untouched, which shows that no
// terminating zero is added. The body with a zero inside is built with an explicit length, since a
// plain literal would end at that zero.
INSTANTIATE_TEST_SUITE_P(
    Replies, CfgReadTest,
    ::testing::Values(ReadCase{"LongBodyIsCut", http_reply(200, kFifty), 10, 1, kFifty.substr(0, 10) + k16.substr(10)},
                      ReadCase{"ShortBodyLeavesTheRest", http_reply(200, "{\"a\"}"), 10, 1, "{\"a\"}" + k16.substr(5)},
                      ReadCase{"NulBytesInTheBodyAreCopied", http_reply(200, std::string("a\0b", 3)), 16, 1,
                               std::string("a\0b", 3) + k16.substr(3)},
                      ReadCase{"ErrorStatusWithBody", http_reply(404, "missing", "Not Found"), 10, 1,
                               "missing" + k16.substr(7)},
                      ReadCase{"NoBody", http_reply(204, "", "No Content"), 10, 0, k16}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CfgArgumentTest, BadArgumentsSendNothing)
{
    ScriptedPeer peer({});
    net_kiv_handle handle;
    std::strcpy(handle.ip, "127.0.0.1");
    handle.command_port = peer.port();
    char buffer[8];
    std::memset(buffer, kUntouched, sizeof buffer);
    const std::string untouched(buffer, sizeof buffer);

    // From here on each call spoils exactly one argument and keeps the others usable, so a result
    // of 0 can be put down to that argument.
    EXPECT_EQ(net_kiv_get_cfg(&handle, "/Config/x", buffer, 0), 0);
    EXPECT_EQ(net_kiv_get_cfg(&handle, "/Config/x", buffer, -1), 0);
    EXPECT_EQ(net_kiv_get_cfg(&handle, "/Config/x", nullptr, 8), 0);
    EXPECT_EQ(net_kiv_get_cfg(&handle, nullptr, buffer, 8), 0);
    EXPECT_EQ(net_kiv_get_cfg(nullptr, "/Config/x", buffer, 8), 0);
    EXPECT_EQ(net_kiv_set_cfg(&handle, "/Config/x", "{}", 0), 0);
    EXPECT_EQ(net_kiv_set_cfg(&handle, "/Config/x", "{}", -1), 0);
    EXPECT_EQ(net_kiv_set_cfg(&handle, "/Config/x", nullptr, 2), 0);
    EXPECT_EQ(net_kiv_set_cfg(&handle, nullptr, "{}", 2), 0);
    EXPECT_EQ(net_kiv_set_cfg(nullptr, "/Config/x", "{}", 2), 0);
    EXPECT_EQ(std::string(buffer, sizeof buffer), untouched);
    EXPECT_FALSE(peer.wait_connections(1, kNoTraffic));
}

// --- Writes ----------------------------------------------------------------

struct WriteCase {
    const char* name;
    std::string reply_body;
    // 1 stands for errCode 200, other numeric codes are returned as they are, and 0 means either a
    // code of 0 or no usable code.
    int result;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class CfgWriteResultTest : public CfgTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(CfgWriteResultTest, ResultFollowsTheRepliedErrCode)
{
    start({answer(http_reply(200, GetParam().reply_body))});
    EXPECT_EQ(net_kiv_set_cfg(&handle_, "/Config/any", "{\"x\":1}", 7), GetParam().result);
}

// The key is matched in any letter case and in order of appearance, so ERRCODE 200 beats the later
// errCode 500 and gives 1. A fraction is dropped, 200.9 to 200, hence also 1. A quoted "200" is
// not a number and gives 0. Bytes after the closing brace are ignored.
INSTANTIATE_TEST_SUITE_P(
    Replies, CfgWriteResultTest,
    ::testing::Values(WriteCase{"Ok", "{\"errCode\":200}", 1}, WriteCase{"Rejected", "{\"errCode\":400}", 400},
                      WriteCase{"Zero", "{\"errCode\":0}", 0}, WriteCase{"Negative", "{\"errCode\":-1}", -1},
                      WriteCase{"OtherLetterCase", "{\"ErrCode\":200}", 1},
                      WriteCase{"FirstMatchWins", "{\"ERRCODE\":200,\"errCode\":500}", 1},
                      WriteCase{"Truncated", "{\"errCode\":200.9}", 1}, WriteCase{"String", "{\"errCode\":\"200\"}", 0},
                      WriteCase{"Missing", "{\"code\":200}", 0}, WriteCase{"NotAnObject", "[200]", 0},
                      WriteCase{"NotJson", "errCode 200", 0}, WriteCase{"Empty", "", 0},
                      WriteCase{"LeadingBlanksAndTrailingBytes", " \r\n\t{\"errCode\":200}garbage", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The Content-Length line carries body_length as given, while the body goes
// out up to its terminating zero: the two differ when the host's length is
// not the text's (a size option on the transfer would make them agree).
struct WireCase {
    const char* name;
    std::string body;
    int body_length;
};

void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class CfgWriteWireTest : public CfgTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(CfgWriteWireTest, WriteSendsTheTwoHeaderLinesAndTheBodyUpToItsZero)
{
    const WireCase& c = GetParam();
    // The reply waits a little so that every byte of the body is recorded
    // whatever Content-Length announced.
    start({{Step::read_until("\r\n\r\n"), Step::wait(300), Step::send(http_reply(200, "{\"errCode\":200}")),
            Step::close()}});
    ASSERT_EQ(net_kiv_set_cfg(&handle_, "/Config/osd", c.body.c_str(), c.body_length), 1);

    const std::string sent = request();
    EXPECT_EQ(sent.substr(0, 25), "PUT /Config/osd HTTP/1.1\r");
    EXPECT_NE(sent.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("\r\nContent-Length: " + std::to_string(c.body_length) + "\r\n"), std::string::npos) << sent;
    // The search resumes one character past the first hit, so finding nothing means that the
    // header is not repeated; its presence is checked above.
    EXPECT_EQ(sent.find("Content-Type", sent.find("Content-Type") + 1), std::string::npos) << "one Content-Type";
    EXPECT_EQ(sent.find("Content-Length", sent.find("Content-Length") + 1), std::string::npos);
    // Takes everything after the blank line: in the case that announces 2 bytes, all 20 are still
    // expected.
    EXPECT_EQ(sent.substr(sent.find("\r\n\r\n") + 4), c.body);
}

INSTANTIATE_TEST_SUITE_P(Bodies, CfgWriteWireTest,
                         ::testing::Values(WireCase{"LengthOfTheText", "{\"display\":1,\"x\":20}", 20},
                                           WireCase{"LengthShorterThanTheText", "{\"display\":1,\"x\":20}", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Addresses -------------------------------------------------------------

// The URL buffer holds 511 characters: "http://127.0.0.1:<port>" and the path.
class CfgUrlLengthTest : public CfgTest, public ::testing::WithParamInterface<int> {};

TEST_P(CfgUrlLengthTest, UrlThatDoesNotFitIsNotSent)
{
    start({answer(http_reply(200, "{\"errCode\":200}"))});
    // The number of digits in the port varies, so the path is sized to fill up the URL. With a
    // five-digit port the prefix has 22 characters, and for 511 the path is a slash and 488
    // letters.
    const std::string prefix = "http://127.0.0.1:" + std::to_string(peer_->port());
    const int url_length = GetParam();
    const std::string path = "/" + std::string(url_length - prefix.size() - 1, 'p');
    char buffer[4];

    const bool fits = url_length <= 511;
    // The 4-byte buffer is smaller than the body, which is still a success: a cut copy returns 1.
    EXPECT_EQ(net_kiv_get_cfg(&handle_, path.c_str(), buffer, sizeof buffer), fits ? 1 : 0);
    EXPECT_EQ(peer_->wait_connections(1, kNoTraffic), fits);
    if (fits) {
        EXPECT_EQ(request().substr(0, 4 + path.size()), "GET " + path);
    }
}

INSTANTIATE_TEST_SUITE_P(UrlLengths, CfgUrlLengthTest, ::testing::Values(511, 512, 2000));

TEST_F(CfgTest, RefusedConnectionGivesZero)
{
    handle_.command_port = unused_port();
    std::strcpy(handle_.ip, "127.0.0.1");
    char buffer[4];
    EXPECT_EQ(net_kiv_get_cfg(&handle_, "/Config/x", buffer, sizeof buffer), 0);
    EXPECT_EQ(net_kiv_set_cfg(&handle_, "/Config/x", "{}", 2), 0);
}

// --- A device that accepts but never answers ------------------------------

class CfgSilentDeviceTest : public CfgTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CfgSilentDeviceTest, GivesZeroAfterAboutThreeSeconds)
{
    // The wait of 20 s outlasts the 8 s upper bound, so the call has to end by its own time-out
    // rather than by the peer closing.
    start({{Step::read_request(), Step::wait(20000)}});
    char buffer[4];
    std::memset(buffer, kUntouched, sizeof buffer);

    const auto before = Clock::now();
    const bool write = GetParam();
    EXPECT_EQ(write ? net_kiv_set_cfg(&handle_, "/Config/x", "{}", 2)
                    : net_kiv_get_cfg(&handle_, "/Config/x", buffer, sizeof buffer),
              0);
    const auto took = Clock::now() - before;
    // The lower bound keeps a quick failure, such as a refused connection, from passing for a
    // time-out.
    EXPECT_GE(took, 2500ms);
    EXPECT_LT(took, 8s);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, kUntouched));
}

INSTANTIATE_TEST_SUITE_P(Calls, CfgSilentDeviceTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Write" : "Read"); });

// --- The write callback ------------------------------------------------------

TEST(CfgCollectReplyBytesTest, KeepsUpToTheLimitCountsEverythingAndTakesItAll)
{
    ReplyCollector reply(5);
    reply.kept = "ab";
    char data[] = {'c', '\0', 'd', 'e', 'f', 'g'};
    // With "ab" already kept, a limit of 5 leaves room for three of the 2 * 3 bytes: c, zero and
    // d. All six are still reported as taken. total counts what the callback was handed, without
    // "ab", and 6 exceeds the limit.
    EXPECT_EQ(collect_reply_bytes(data, 2, 3, &reply), 6u);
    EXPECT_EQ(reply.kept, std::string("abc\0d", 5));
    EXPECT_EQ(reply.total, 6u);
    EXPECT_TRUE(reply.overflowed());
    EXPECT_EQ(collect_reply_bytes(data, 1, 6, nullptr), 6u);

    ReplyCollector exact(3);
    EXPECT_EQ(collect_reply_bytes(data, 1, 3, &exact), 3u);
    EXPECT_FALSE(exact.overflowed());
}

// --- A device that sends a body without end ------------------------------------

// Peak memory as the process's maximum resident size: POSIX hosts.
#if !defined(_WIN32)

// Answers one request with a 200 and then body bytes as fast as the host
// takes them, until the host closes.
class EndlessBodyDevice {
public:
    EndlessBodyDevice()
    {
        listener_ = kiv::sim::listen_loopback(1, &port_);
        worker_ = std::thread([this] { serve(); });
    }
    // Shutting down the listener wakes an accept that is still waiting for a host. A connection in
    // progress is not touched by it: the join waits until the host closes that one. The descriptor
    // is closed after the join because the worker may use it until then.
    ~EndlessBodyDevice()
    {
        ::shutdown(listener_, SHUT_RDWR);
        worker_.join();
        ::close(listener_);
    }
    uint16_t port() const { return port_; }
    size_t sent() const { return sent_.load(); }

private:
    void serve()
    {
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) return;
        char request[4096];
        ::recv(connection, request, sizeof request, 0);
        // With no Content-Length in an HTTP/1.0 reply, the body lasts until the connection closes,
        // so the host cannot tell in advance how long it is.
        const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n";
        ::send(connection, head.data(), head.size(), MSG_NOSIGNAL);
        const std::string chunk(64 * 1024, ' ');
        for (;;) {
            // MSG_NOSIGNAL turns the host's closing into a failed send; a SIGPIPE would end the
            // whole test process.
            const ssize_t n = ::send(connection, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent_ += static_cast<size_t>(n);
        }
        ::close(connection);
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<size_t> sent_{0};
    std::thread worker_;
};

// This is a high-water mark that does not fall when memory is freed, so a difference shows growth
// beyond the earlier peak.
long peak_kib()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class CfgEndlessBodyTest : public CfgTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CfgEndlessBodyTest, HoldsNoMoreThanTheCallCanUseAndFailsAtTheTimeOut)
{
    EndlessBodyDevice device;
    handle_.command_port = device.port();
    std::strcpy(handle_.ip, "127.0.0.1");
    std::vector<char> buffer(4096, kUntouched);
    const long before = peak_kib();

    const bool write = GetParam();
    EXPECT_EQ(write ? net_kiv_set_cfg(&handle_, "/Config/x", "{}", 2)
                    : net_kiv_get_cfg(&handle_, "/Config/x", buffer.data(), static_cast<int>(buffer.size())),
              0);

    // Loopback carries far more than the bound within the 3 s transfer.
    EXPECT_GT(device.sent(), 64u * 1024 * 1024);
    // The bound is 4 MiB against more than 64 MiB sent: storing the whole reply would exceed it
    // many times over.
    EXPECT_LT(peak_kib() - before, 4 * 1024) << "KiB of peak growth";
    // Unlike a long body that ends, which is cut and copied, one broken off by the time-out leaves
    // the buffer alone.
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string(buffer.size(), kUntouched));
}

INSTANTIATE_TEST_SUITE_P(Calls, CfgEndlessBodyTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Write" : "Read"); });
#endif

TEST_F(CfgTest, WriteReplyBeyondItsLimitIsNotRead)
{
    // The object takes 15 characters, so this reply is 15 bytes over the limit; the second script
    // cuts it to the limit exactly.
    const std::string padded = "{\"errCode\":200}" + std::string(kCfgWriteReplyLimit, ' ');
    start({answer(http_reply(200, padded)), answer(http_reply(200, padded.substr(0, kCfgWriteReplyLimit)))});
    // The code lies within the first bytes, yet the oversized reply counts as having none.
    EXPECT_EQ(net_kiv_set_cfg(&handle_, "/Config/any", "{}", 2), 0);
    EXPECT_EQ(net_kiv_set_cfg(&handle_, "/Config/any", "{}", 2), 1);
}

}  // namespace
}  // namespace kiv::test
