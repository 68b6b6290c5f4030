// Generic configuration access against a scripted HTTP device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "kiv_handle.h"
#include "kiv_sdk.h"
#include "scripted_peer.h"
#include "transport/cfg_access.h"

using namespace kiv::transport;

namespace kiv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kUntouched = '\x7E';
constexpr auto kNoTraffic = 300ms;

Script answer(const std::string& reply) { return {Step::read_request(), Step::send(reply), Step::close()}; }

class CfgTest : public ::testing::Test {
protected:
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
    int buffer_size;
    int result;
    std::string buffer;  // the whole 16-byte buffer afterwards
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class CfgReadTest : public CfgTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(CfgReadTest, CopiesAtMostBufferSizeBytesOfTheBody)
{
    const ReadCase& c = GetParam();
    start({answer(c.reply)});
    char buffer[16];
    std::memset(buffer, kUntouched, sizeof buffer);

    EXPECT_EQ(net_kiv_get_cfg(&handle_, "/Config/any?Key=1", buffer, c.buffer_size), c.result);
    EXPECT_EQ(std::string(buffer, sizeof buffer), c.buffer);
    EXPECT_EQ(request().substr(0, 28), "GET /Config/any?Key=1 HTTP/1");
}

const std::string kFifty = "{\"a\":\"0123456789012345678901234567890123456789012\"}";
const std::string k16 = std::string(16, kUntouched);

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
    int result;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class CfgWriteResultTest : public CfgTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(CfgWriteResultTest, ResultFollowsTheRepliedErrCode)
{
    start({answer(http_reply(200, GetParam().reply_body))});
    EXPECT_EQ(net_kiv_set_cfg(&handle_, "/Config/any", "{\"x\":1}", 7), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CfgWriteResultTest,
    ::testing::Values(WriteCase{"Ok", "{\"errCode\":200}", 1}, WriteCase{"Rejected", "{\"errCode\":400}", 400},
                      WriteCase{"Zero", "{\"errCode\":0}", 0}, WriteCase{"Negative", "{\"errCode\":-1}", -1},
                      WriteCase{"OtherLetterCase", "{\"ErrCode\":200}", 1},
                      WriteCase{"FirstMatchWins", "{\"ERRCODE\":200,\"errCode\":500}", 1},
                      WriteCase{"Truncated", "{\"errCode\":200.9}", 1},
                      WriteCase{"String", "{\"errCode\":\"200\"}", 0}, WriteCase{"Missing", "{\"code\":200}", 0},
                      WriteCase{"NotAnObject", "[200]", 0}, WriteCase{"NotJson", "errCode 200", 0},
                      WriteCase{"Empty", "", 0},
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
    EXPECT_EQ(sent.find("Content-Type", sent.find("Content-Type") + 1), std::string::npos) << "one Content-Type";
    EXPECT_EQ(sent.find("Content-Length", sent.find("Content-Length") + 1), std::string::npos);
    EXPECT_EQ(sent.substr(sent.find("\r\n\r\n") + 4), c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, CfgWriteWireTest,
    ::testing::Values(WireCase{"LengthOfTheText", "{\"display\":1,\"x\":20}", 20},
                      WireCase{"LengthShorterThanTheText", "{\"display\":1,\"x\":20}", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Addresses -------------------------------------------------------------

// The URL buffer holds 511 characters: "http://127.0.0.1:<port>" and the path.
class CfgUrlLengthTest : public CfgTest, public ::testing::WithParamInterface<int> {};

TEST_P(CfgUrlLengthTest, UrlThatDoesNotFitIsNotSent)
{
    start({answer(http_reply(200, "{\"errCode\":200}"))});
    const std::string prefix = "http://127.0.0.1:" + std::to_string(peer_->port());
    const int url_length = GetParam();
    const std::string path = "/" + std::string(url_length - prefix.size() - 1, 'p');
    char buffer[4];

    const bool fits = url_length <= 511;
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
    start({{Step::read_request(), Step::wait(20000)}});
    char buffer[4];
    std::memset(buffer, kUntouched, sizeof buffer);

    const auto before = Clock::now();
    const bool write = GetParam();
    EXPECT_EQ(write ? net_kiv_set_cfg(&handle_, "/Config/x", "{}", 2)
                    : net_kiv_get_cfg(&handle_, "/Config/x", buffer, sizeof buffer),
              0);
    const auto took = Clock::now() - before;
    EXPECT_GE(took, 2500ms);
    EXPECT_LT(took, 8s);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, kUntouched));
}

INSTANTIATE_TEST_SUITE_P(Calls, CfgSilentDeviceTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Write" : "Read"); });

// --- The write callback ------------------------------------------------------

TEST(CfgCollectReplyBytesTest, AppendsEverythingAndTakesItAll)
{
    std::string reply = "ab";
    char data[] = {'c', '\0', 'd', 'e', 'f', 'g'};
    EXPECT_EQ(collect_reply_bytes(data, 2, 3, &reply), 6u);
    EXPECT_EQ(reply, std::string("abc\0defg", 8));
    EXPECT_EQ(collect_reply_bytes(data, 1, 6, nullptr), 6u);
}

}  // namespace
}  // namespace kiv::test
