// Fault injection on the command port: each reply fault does what it says,
// honours its path filter and count, and the refuse fault closes the port.
#include <gtest/gtest.h>

#include <functional>

#include "sim_fixture.h"

namespace {

using kiv::test::http_get;
using kiv::test::RawReply;
using kiv::test::TcpClient;
using nlohmann::json;

// Serves both as the request target and, in ReplyForm, as the fault's path filter, so the armed
// fault and the request meant to hit it name the same path.
const char kTarget[] = "/System/network";

class ReplyFault : public SimTest {
protected:
    // Gives the undamaged bytes to compare against, so call it before injecting a fault that would
    // hit kTarget. The comparisons also rely on the device sending identical bytes for each such
    // request.
    std::string normal_reply() { return http_get(port(), kTarget).raw; }
};

TEST_F(ReplyFault, StallDelaysACompleteReply)
{
    // The stall runs from when the device read the request, the silence
    // from when this thread got to look: a second between them leaves room
    // for a slow machine.
    ASSERT_TRUE(sim().inject_fault("stall_reply", 1500));
    // A raw socket is used instead of http_get because the test has to watch the silence between
    // the request and the reply.
    TcpClient client(port());
    client.send(std::string("GET ") + kTarget + " HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(client.silent_for(500));
    bool closed = false;
    // About 1000 ms of the 1500 ms stall remain after the 500 ms silence, so the 3000 ms limit
    // leaves roughly two seconds to spare.
    RawReply reply = kiv::test::parse_reply(client.read_until_close(3000, &closed));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(reply.well_formed);
    EXPECT_EQ(reply.status, 200);
}

TEST_F(ReplyFault, NoReplyHoldsTheConnectionOpenAndSilent)
{
    ASSERT_TRUE(sim().inject_fault("no_reply"));
    TcpClient client(port());
    client.send(std::string("GET ") + kTarget + " HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(client.silent_for(1000));
    // The count shows that the device did read the request. Without it, a request that never
    // arrived would look the same as a reply held back.
    EXPECT_EQ(sim().request_count("GET", kTarget), 1u);
}

TEST_F(ReplyFault, CloseMidReplySendsAPrefixThenCloses)
{
    const std::string full = normal_reply();
    // With a null value the cut falls at half the reply, rounded down: 201 bytes would give 100.
    // The count of 1 is used up by the next request, so this fault is gone before the second one
    // is armed.
    ASSERT_TRUE(sim().inject_fault("close_mid_reply", nullptr, 0, {{"count", 1}}));
    RawReply half = http_get(port(), kTarget);
    EXPECT_TRUE(half.closed);
    EXPECT_EQ(half.raw, full.substr(0, full.size() / 2));
    // A number replaces the half with a fixed prefix length, here 10 bytes.
    ASSERT_TRUE(sim().inject_fault("close_mid_reply", 10));
    EXPECT_EQ(http_get(port(), kTarget).raw, full.substr(0, 10));
}

TEST_F(ReplyFault, TrickleSendsTheReplyByteByByte)
{
    const std::string full = normal_reply();
    ASSERT_TRUE(sim().inject_fault("trickle_reply", 20));
    TcpClient client(port());
    client.send(std::string("GET ") + kTarget + " HTTP/1.0\r\n\r\n");
    std::string early;
    // This read is expected to time out, so its result is ignored. What matters is how few bytes
    // reached early within 300 ms.
    client.read_exact(full.size(), &early, 300);
    EXPECT_LT(early.size(), 40u);
    EXPECT_EQ(full.compare(0, early.size(), early), 0);
}

// One row of the ReplyForm table. The test arms fault with value, then passes check the damaged
// bytes and the normal reply, so a check can test either a fixed form or a difference from normal.
struct FormCase {
    const char* name;
    const char* fault;
    // Held as json because the faults take different types: a string, a number, or null where the
    // fault needs no value.
    json value;
    std::function<void(const std::string& raw, const std::string& normal)> check;
};

const FormCase kForms[] = {
    {"no_reason", "bad_status_line", "no_reason",
     [](const std::string& raw, const std::string&) { EXPECT_EQ(raw.substr(0, raw.find("\r\n")), "HTTP/1.0 200"); }},
    {"not_http", "bad_status_line", "not_http",
     [](const std::string& raw, const std::string&) {
         EXPECT_NE(raw.compare(0, 4, "HTTP"), 0);
         // The rest of the status line is still there, so only the part before the status code is
         // damaged.
         EXPECT_NE(raw.find(" 200 OK\r\n"), std::string::npos);
     }},
    {"too_long", "bad_status_line", "too_long",
     [](const std::string& raw, const std::string&) { EXPECT_GT(raw.find("\r\n"), 255u); }},
    {"garbage", "bad_status_line", "garbage",
     [](const std::string& raw, const std::string&) { EXPECT_NE(raw.compare(0, 4, "HTTP"), 0); }},
    {"lf_only", "bad_status_line", "lf_only",
     [](const std::string& raw, const std::string&) {
         EXPECT_EQ(raw.find('\r'), std::string::npos);
         // Two bare line feeds followed by the opening brace show that the empty line and the JSON
         // body survive the change of line ending.
         EXPECT_NE(raw.find("\n\n{"), std::string::npos);
     }},
    {"no_content_length", "no_content_length", nullptr,
     [](const std::string& raw, const std::string& normal) {
         RawReply reply = kiv::test::parse_reply(raw);
         // Header names are stored in lower case. count() is used because operator[] would insert
         // the missing key.
         EXPECT_EQ(reply.headers.count("content-length"), 0u);
         EXPECT_EQ(reply.body, kiv::test::parse_reply(normal).body);
     }},
    {"content_length_delta", "content_length_delta", -3,
     [](const std::string& raw, const std::string&) {
         RawReply reply = kiv::test::parse_reply(raw);
         // The body keeps its full size and only the header is shifted: a 20-byte body would be
         // announced as 17.
         EXPECT_EQ(reply.headers["content-length"], std::to_string(reply.body.size() - 3));
     }},
    {"status", "status", 404,
     [](const std::string& raw, const std::string&) {
         EXPECT_EQ(raw.substr(0, raw.find("\r\n")), "HTTP/1.0 404 Not Found");
         // The fault replaces the body as well as the status line, and errCode repeats the
         // injected status.
         EXPECT_EQ(kiv::test::parse_reply(raw).body, "{\"errCode\":404}");
     }},
    {"empty_body", "body", "",
     [](const std::string& raw, const std::string&) {
         RawReply reply = kiv::test::parse_reply(raw);
         EXPECT_TRUE(reply.well_formed);
         EXPECT_EQ(reply.headers["content-length"], "0");
         EXPECT_EQ(reply.status, 200);
     }},
    {"other_body", "body", "{\"ipaddr\":\"10.0.0.1\"}",
     [](const std::string& raw, const std::string&) {
         EXPECT_EQ(kiv::test::parse_reply(raw).body, "{\"ipaddr\":\"10.0.0.1\"}");
     }},
};

// Runs the test body once for each row of kForms, each time with a simulator freshly started by
// SimTest::SetUp.
class ReplyForm : public ReplyFault, public ::testing::WithParamInterface<FormCase> {};

TEST_P(ReplyForm, DamagesOnlyMatchingRepliesForItsCount)
{
    const std::string normal = normal_reply();
    json options = {{"path", kTarget}, {"count", 1}};
    ASSERT_TRUE(sim().inject_fault(GetParam().fault, GetParam().value, 0, options));
    // This request has to come while the fault is armed and before the matching one. If the path
    // filter were ignored, it would come back damaged or use up the single count, and the checks
    // below would fail.
    EXPECT_TRUE(http_get(port(), "/Config/smart").well_formed) << "another path is untouched";
    RawReply damaged = http_get(port(), kTarget);
    EXPECT_TRUE(damaged.closed);
    GetParam().check(damaged.raw, normal);
    EXPECT_EQ(http_get(port(), kTarget).raw, normal) << "the count has run out";
}

// The row's name becomes part of the test name, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Faults, ReplyForm, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReplyFault, StatusFaultLeavesTheRequestWithoutEffect)
{
    ASSERT_TRUE(sim().inject_fault("status", 500, 0, {{"path", "/Config/smart"}}));
    RawReply reply = kiv::test::http_put(port(), "/Config/smart", R"({"imu_enable":0})");
    EXPECT_EQ(reply.status, 500);
    // The fault has no count and also matches a GET of this path, so it must be cleared before the
    // stored value can be read back.
    ASSERT_TRUE(sim().clear_faults());
    // The PUT asked for 0, so reading 1 shows that the setting was left alone.
    EXPECT_EQ(kiv::test::body_json(http_get(port(), "/Config/smart"))["imu_enable"], 1);
}

TEST_F(ReplyFault, RefuseCommandClosesThePortUntilCleared)
{
    ASSERT_TRUE(sim().inject_fault("refuse_command"));
    EXPECT_TRUE(kiv::test::connection_refused(port()));
    // The control channel still answers while the command port refuses connections, which is what
    // lets the test query the state and lift the fault.
    EXPECT_EQ(sim().control({{"cmd", "status"}})["status"]["accepting"]["command"], false);
    ASSERT_TRUE(sim().control({{"cmd", "clear_fault"}, {"name", "refuse_command"}})["cleared"]);
    EXPECT_EQ(http_get(port(), kTarget).status, 200);
}

TEST_F(ReplyFault, FaultsAreListedAndUnknownOnesRefused)
{
    ASSERT_TRUE(sim().inject_fault("stall_reply", 5, 0, {{"path", "/Config/"}, {"count", 3}}));
    json faults = sim().control({{"cmd", "faults"}})["faults"];
    ASSERT_EQ(faults.size(), 1u);
    // Compares the whole object, so an extra field in the listing would fail too. The order of the
    // keys does not matter.
    EXPECT_EQ(faults[0], json({{"name", "stall_reply"}, {"value", 5}, {"path", "/Config/"}, {"count", 3}}));
    json answer = sim().control({{"cmd", "fault"}, {"name", "melt"}});
    EXPECT_EQ(answer["ok"], false);
    EXPECT_NE(answer["error"].get<std::string>().find("unknown fault"), std::string::npos);
    // A known fault name is not enough: a string where stall_reply takes a number is rejected as
    // well.
    EXPECT_FALSE(sim().inject_fault("stall_reply", "long"));
}

}  // namespace
