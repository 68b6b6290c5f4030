/*
 * Checks the string side of the HTTP code without a socket: building a request, reading the code
 * from a status line and cutting the body out of a reply. Tables feed one parameterised test for
 * each of the three functions and compare status and output exactly. Single tests add the rule
 * that request and body are appended to the caller's string, so a string used again must be
 * cleared first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "transport/http_exchange.h"

using namespace kiv::transport;

namespace {

// Body and length are separate, so a row can pass a length that does not match the text.
struct RequestCase {
    const char* name;
    int32_t method;
    const char* path;
    const char* body;
    int32_t length;
    std::string expected;
};

class HttpBuildRequest : public testing::TestWithParam<RequestCase> {};

// The body is sent only with a non-null pointer and a positive length; otherwise the two content
// headers are dropped with it, as for the null body of length 5. The length alone decides how much
// is read: 3 bytes of {"a":1} give {"a, so the body needs no terminator.
const RequestCase kRequestCases[] = {
    {"GetWithoutBody", 0, "/System/network", nullptr, 0, "GET /System/network HTTP/1.0\r\n\r\n"},
    {"PutWithoutBody", 1, "/System/reboot", nullptr, 0, "PUT /System/reboot HTTP/1.0\r\n\r\n"},
    {"AnyNonZeroFlagIsPut", -7, "/Smart/addKeyFrame", nullptr, 0, "PUT /Smart/addKeyFrame HTTP/1.0\r\n\r\n"},
    {"PutWithBody", 1, "/Config/smart", "{}", 2,
     "PUT /Config/smart HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"},
    {"GetWithBodyTakesTheSameHeaders", 0, "/Config/x", "[1]", 3,
     "GET /Config/x HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: 3\r\n\r\n[1]"},
    {"BodyOfLengthZeroIsLeftOut", 1, "/Config/smart", "{}", 0, "PUT /Config/smart HTTP/1.0\r\n\r\n"},
    {"NegativeLengthIsLeftOut", 1, "/Config/smart", "{}", -2, "PUT /Config/smart HTTP/1.0\r\n\r\n"},
    {"PathKeepsItsQuery", 0, "/Config/lens?Camera=-1", nullptr, 5, "GET /Config/lens?Camera=-1 HTTP/1.0\r\n\r\n"},
    {"BodyNeverReadPastItsLength", 1, "/p", "{\"a\":1}", 3,
     "PUT /p HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: 3\r\n\r\n{\"a"},
};

TEST_P(HttpBuildRequest, ComposesTheExactBytes)
{
    const RequestCase& c = GetParam();
    std::string request;
    // Ok is expected even for rows whose body is left out, so the status does not tell the caller
    // about it.
    EXPECT_EQ(http_build_request(request, c.method, c.path, c.body, c.length), Status::Ok);
    EXPECT_EQ(request, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Forms, HttpBuildRequest, testing::ValuesIn(kRequestCases),
                         [](const testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

TEST(HttpBuildRequestRules, MissingPathAppendsNothing)
{
    std::string request = "kept";
    // The path is missing although the body is valid: the call must fail before it has added any
    // part of the request.
    EXPECT_EQ(http_build_request(request, 0, nullptr, "{}", 2), Status::MissingPath);
    EXPECT_EQ(request, "kept");
}

TEST(HttpBuildRequestRules, AppendsToWhatIsThere)
{
    std::string request = "ab";
    EXPECT_EQ(http_build_request(request, 0, "/x", nullptr, 0), Status::Ok);
    EXPECT_EQ(request, "abGET /x HTTP/1.0\r\n\r\n");
}

// A status line is refused: nothing is stored in the code.
constexpr int32_t kRefused = INT32_MIN;

struct StatusCase {
    const char* name;
    std::string reply;
    int32_t expected;  // the code, or kRefused
};

class HttpParseStatus : public testing::TestWithParam<StatusCase> {};

// Some text must follow the code, but no blank is needed between them: "200OK" passes while "200"
// with trailing blanks is refused. The length limit here leaves out the CR LF: "HTTP/1.0 200 " is
// 13 bytes, so 242 letters make 255 and pass, and 243 make 256 and are refused.
const StatusCase kStatusCases[] = {
    {"Ok", "HTTP/1.0 200 OK\r\n", 200},
    {"NotFound", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 404},
    {"NoBlankBeforeReason", "HTTP/1.0 200OK\r\n", 200},
    {"NegativeCode", "HTTP/1.0 -5 Odd\r\n", -5},
    {"NoReason", "HTTP/1.0 200\r\n", kRefused},
    {"OnlyBlanksAfterCode", "HTTP/1.0 200   \r\n", kRefused},
    {"LowerCaseProtocol", "http/1.0 200 OK\r\n", kRefused},
    {"NotHttp", "ICY 200 OK\r\n", kRefused},
    {"CodeNotANumber", "HTTP/1.0 abc OK\r\n", kRefused},
    {"CodeBeyondInt32", "HTTP/1.0 99999999999 OK\r\n", kRefused},
    {"NoLineEnd", "HTTP/1.0 200 OK", kRefused},
    {"LoneLineFeed", "HTTP/1.0 200 OK\n", kRefused},
    {"LineOf255Bytes", "HTTP/1.0 200 " + std::string(242, 'R') + "\r\n", 200},
    {"LineOf256Bytes", "HTTP/1.0 200 " + std::string(243, 'R') + "\r\n", kRefused},
};

TEST_P(HttpParseStatus, ReadsTheCodeOfTheFirstLine)
{
    // Starting from the marker lets one comparison serve both outcomes: a refused line must leave
    // it untouched, and an accepted one must overwrite it. No row can therefore expect INT32_MIN
    // as a real code.
    int32_t code = kRefused;
    const Status status = http_parse_status(GetParam().reply, code);
    EXPECT_EQ(status, GetParam().expected == kRefused ? Status::BadStatusLine : Status::Ok);
    EXPECT_EQ(code, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, HttpParseStatus, testing::ValuesIn(kStatusCases),
                         [](const testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

struct BodyCase {
    const char* name;
    std::string reply;
    std::string body;  // expected body; empty means NoBody
};

class HttpGetBody : public testing::TestWithParam<BodyCase> {};

// Content-Length plays no part here, as bodies are found in replies that have none. A zero byte is
// ordinary data after the empty line, but one in front of it stops the search. Those rows give
// explicit lengths, 8 and 10, because a string made from the bare literal would end at its first
// zero.
const BodyCase kBodyCases[] = {
    {"Simple", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello"},
    {"NoEmptyLine", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n", ""},
    {"NothingAfterEmptyLine", "HTTP/1.0 200 OK\r\n\r\n", ""},
    {"ZeroBytesInsideBody", std::string("H\r\n\r\na\0b", 8), std::string("a\0b", 3)},
    {"FirstEmptyLineCounts", "H\r\n\r\nx\r\n\r\ny", "x\r\n\r\ny"},
    {"ZeroByteBeforeEmptyLineHidesIt", std::string("H\0\r\n\r\nbody", 10), ""},
};

TEST_P(HttpGetBody, TakesEverythingAfterTheEmptyLine)
{
    const BodyCase& c = GetParam();
    std::string body;
    // A reply that ends right at the empty line gives the same NoBody as one that has no empty
    // line.
    EXPECT_EQ(http_get_body(c.reply, body), c.body.empty() ? Status::NoBody : Status::Ok);
    EXPECT_EQ(body, c.body);
}

INSTANTIATE_TEST_SUITE_P(Replies, HttpGetBody, testing::ValuesIn(kBodyCases),
                         [](const testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

TEST(HttpGetBodyRules, AppendsToWhatIsThere)
{
    std::string body = "12";
    EXPECT_EQ(http_get_body("H\r\n\r\nabc", body), Status::Ok);
    EXPECT_EQ(body, "12abc");
}

}  // namespace
