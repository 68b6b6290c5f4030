// The simulator's request reader, fed whole and split at every byte.
#include <gtest/gtest.h>

#include <string>

#include "http/http_request.h"

namespace {

using kiv::sim::HttpRequestParser;
using Status = HttpRequestParser::Status;

// One input and its outcome. For a NeedMore row the text fields are empty and not looked at.
struct ParseCase {
    const char* name;
    std::string bytes;
    Status status;
    std::string method_or_error;  // method when complete, a word of the error otherwise
    std::string target;
    std::string body;
};

// length_line is a whole header line, not just the number, so a row can misspell the header or
// join two of them with CR LF, as conflicting_lengths does.
std::string put_with_body(const std::string& body, const std::string& length_line)
{
    return "PUT /Config/smart HTTP/1.0\r\nContent-Type: application/json\r\n" + length_line + "\r\n\r\n" + body;
}

// The NUL row gives its length of 3 explicitly, because a string built from the bare literal would
// end at the NUL. A Complete row must end exactly where its request ends, since WholeInput expects
// all its bytes to be used.
const ParseCase kCases[] = {
    {"library_get", "GET /System/network HTTP/1.0\r\n\r\n", Status::Complete, "GET", "/System/network", ""},
    {"library_put_without_body", "PUT /Smart/addKeyFrame HTTP/1.0\r\n\r\n", Status::Complete, "PUT",
     "/Smart/addKeyFrame", ""},
    {"library_put_with_body", put_with_body("{}", "Content-Length: 2"), Status::Complete, "PUT", "/Config/smart", "{}"},
    {"content_length_without_blank", put_with_body("{}", "Content-Length:2"), Status::Complete, "PUT", "/Config/smart",
     "{}"},
    {"curl_get_http11", "GET /Config/custom?x=1 HTTP/1.1\r\nHost: 127.0.0.1:9000\r\nAccept: */*\r\n\r\n",
     Status::Complete, "GET", "/Config/custom?x=1", ""},
    {"body_with_nul_bytes", put_with_body(std::string("{\0}", 3), "Content-Length: 3"), Status::Complete, "PUT",
     "/Config/smart", std::string("{\0}", 3)},
    {"bare_lf", "GET /System/network HTTP/1.0\n\n", Status::Error, "LF", "", ""},
    {"cr_inside_line", "GET /System/network\rX HTTP/1.0\r\n\r\n", Status::Error, "CR", "", ""},
    {"two_blanks", "GET  /System/network HTTP/1.0\r\n\r\n", Status::Error, "blank", "", ""},
    {"no_version", "GET /System/network\r\n\r\n", Status::Error, "blank", "", ""},
    {"http2", "GET /System/network HTTP/2.0\r\n\r\n", Status::Error, "version", "", ""},
    {"lower_case_method", "get /System/network HTTP/1.0\r\n\r\n", Status::Error, "method", "", ""},
    {"relative_target", "GET System/network HTTP/1.0\r\n\r\n", Status::Error, "target", "", ""},
    {"empty_first_line", "\r\nGET / HTTP/1.0\r\n\r\n", Status::Error, "empty", "", ""},
    {"header_without_colon", "GET / HTTP/1.0\r\nContent-Type application/json\r\n\r\n", Status::Error, "colon", "", ""},
    {"blank_before_colon", put_with_body("{}", "Content-Length : 2"), Status::Error, "name", "", ""},
    {"length_not_a_number", put_with_body("{}", "Content-Length: two"), Status::Error, "decimal", "", ""},
    {"negative_length", put_with_body("{}", "Content-Length: -2"), Status::Error, "decimal", "", ""},
    {"conflicting_lengths", put_with_body("{}", "Content-Length: 2\r\nContent-Length: 3"), Status::Error, "different",
     "", ""},
    {"body_without_content_type", "PUT /Config/smart HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}", Status::Error,
     "Content-Type", "", ""},
    {"body_of_other_type", "PUT /Config/smart HTTP/1.0\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}",
     Status::Error, "Content-Type", "", ""},
    {"chunked", "PUT /Config/smart HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", Status::Error, "Transfer", "", ""},
    {"head_incomplete", "GET /System/network HTTP/1.0\r\n", Status::NeedMore, "", "", ""},
    {"body_incomplete", put_with_body("{", "Content-Length: 2"), Status::NeedMore, "", "", ""},
};

// A failed status check leaves this helper early, because the fields below belong to the matching
// status; the calling test still goes on. An error is matched by a fragment, so its wording can
// change around that word.
void expect_outcome(const ParseCase& c, const HttpRequestParser& parser)
{
    ASSERT_EQ(parser.status(), c.status) << c.name << ": " << parser.error();
    if (c.status == Status::Complete) {
        EXPECT_EQ(parser.request().method, c.method_or_error);
        EXPECT_EQ(parser.request().target, c.target);
        EXPECT_EQ(parser.request().body, c.body);
    } else if (c.status == Status::Error) {
        EXPECT_NE(parser.error().find(c.method_or_error), std::string::npos) << parser.error();
    }
}

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, WholeInput)
{
    HttpRequestParser parser;
    size_t used = parser.feed(GetParam().bytes.data(), GetParam().bytes.size());
    expect_outcome(GetParam(), parser);
    // Checked for complete requests alone, because the table does not say how many bytes an error
    // or an unfinished request uses up.
    if (parser.status() == Status::Complete) {
        EXPECT_EQ(used, GetParam().bytes.size());
    }
}

// Cuts the input in two at each inner position, with a new parser each time, so state lost between
// two calls shows at some split, such as between CR and LF. An input of 40 bytes gives 39 runs.
TEST_P(ParseTable, SplitAtEveryByte)
{
    const std::string& bytes = GetParam().bytes;
    for (size_t split = 1; split < bytes.size(); ++split) {
        HttpRequestParser parser;
        size_t used = parser.feed(bytes.data(), split);
        // The rest is fed just while the parser asks for more; an error found in the first part
        // has to be the expected one already.
        if (parser.status() == Status::NeedMore) used += parser.feed(bytes.data() + split, bytes.size() - split);
        SCOPED_TRACE("split at " + std::to_string(split));
        expect_outcome(GetParam(), parser);
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, ParseTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpRequestParser, StopsAtTheEndOfTheBodySoExtraBytesShow)
{
    const std::string request = put_with_body("{}", "Content-Length: 2") + "trailing";
    HttpRequestParser parser;
    size_t used = parser.feed(request.data(), request.size());
    EXPECT_EQ(parser.status(), Status::Complete);
    // The count ends with the announced 2 bytes of body, so the 8 bytes of the word trailing stay
    // unused and a caller can tell that more was sent.
    EXPECT_EQ(used, request.size() - std::string("trailing").size());
}

// Without a Content-Length the body counts as empty and the request is complete at the blank line.
// The parser reports no error here; the unused bytes from the brace on are the sign that more was
// sent.
TEST(HttpRequestParser, StopsAtTheEmptyLineWithoutContentLength)
{
    const std::string request = "PUT /Config/smart HTTP/1.0\r\n\r\n{\"imu_enable\":0}";
    HttpRequestParser parser;
    size_t used = parser.feed(request.data(), request.size());
    EXPECT_EQ(parser.status(), Status::Complete);
    EXPECT_EQ(used, request.find("{"));
}

TEST(HttpRequestParser, RefusesOverlongLinesAndTooManyHeaders)
{
    kiv::sim::HttpLimits limits;
    limits.max_line = 64;
    limits.max_headers = 3;
    HttpRequestParser long_line(limits);
    // 5 + 100 + 9 characters make a first line of 114, above the limit of 64.
    const std::string line = "GET /" + std::string(100, 'a') + " HTTP/1.0\r\n\r\n";
    long_line.feed(line.data(), line.size());
    EXPECT_EQ(long_line.status(), Status::Error);

    HttpRequestParser many(limits);
    // Four headers against a limit of 3; the lines stay far below 64, so the length limit cannot
    // cause this error.
    const std::string headers = "GET / HTTP/1.0\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n";
    many.feed(headers.data(), headers.size());
    EXPECT_EQ(many.status(), Status::Error);
}

TEST(HttpRequestParser, AnnouncesExpectContinueBeforeTheBody)
{
    const std::string head =
        "PUT /Config/big HTTP/1.1\r\nExpect: 100-continue\r\nContent-Type: application/json\r\nContent-Length: "
        "2\r\n\r\n";
    HttpRequestParser parser;
    parser.feed(head.data(), head.size());
    // Has to be asked between head and body: a client that sent Expect may hold the body back
    // until it is told to continue. Once the body is in, the answer is false again.
    EXPECT_TRUE(parser.wants_continue());
    parser.feed("{}", 2);
    EXPECT_FALSE(parser.wants_continue());
    EXPECT_EQ(parser.status(), Status::Complete);
}

}  // namespace
