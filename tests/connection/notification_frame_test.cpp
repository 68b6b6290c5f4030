// The frame codec of the notification channel, as tables of held bytes.
#include <gtest/gtest.h>

#include <string>

#include "callback_recorder.h"
#include "connection/notification_frame.h"

using namespace std::string_literals;
using kiv::test::notification_frame;
using namespace kiv::connection;
using kiv::transport::Status;

namespace {

// One row drives one run of ExtractFrame. The name also becomes part of the generated test name,
// so it has to be unique in the table and made of letters and digits.
struct ExtractCase {
    const char* name;
    std::string held;
    int32_t consumed;         // bytes to drop for a whole frame; else a Status below
    std::string body;         // appended on success
    // A rejected length is expected here too, not only an accepted one: "-012" gives -12 and
    // "2000" gives 2000, both together with BadFrameLength.
    int32_t body_length = 0;  // stored once four length bytes were read
};

// The cases without a whole frame, by the status they give.
constexpr int32_t kHeaderIncomplete = -1;
constexpr int32_t kBadFrameLength = -2;
constexpr int32_t kBodyIncomplete = -3;

// Real byte counts are never negative, so the negative constants can share the consumed field with
// them. Any other value, such as 29 for a whole frame, falls to the default and means Ok.
Status expected_status(int32_t consumed)
{
    switch (consumed) {
    case kHeaderIncomplete: return Status::HeaderIncomplete;
    case kBadFrameLength: return Status::BadFrameLength;
    case kBodyIncomplete: return Status::BodyIncomplete;
    default: return Status::Ok;
    }
}

// The parentheses matter: with braces the compiler would take size and fill as a list of two
// characters.
std::string body_of(size_t size, char fill) { return std::string(size, fill); }

// Exactly 21 bytes long. The rows and the bounds test write that 21 out by hand, so a change to
// this text means changing those numbers too.
const std::string kEvent = "{\"Event\":\"Relocated\"}";

std::vector<ExtractCase> extract_cases()
{
    // A successful row consumes whatever precedes the magic, plus 8 header bytes, plus the body:
    // "garbage" before kEvent gives 7 + 8 + 21 = 36. Texts with embedded NULs need the s suffix,
    // since a plain literal would be cut at its first NUL on conversion to std::string.
    return {
        {"Empty", "", kHeaderIncomplete, ""},
        {"NoMagic", "QTW0023{\"Command\":\"Heartbeat\"}", kHeaderIncomplete, ""},
        {"MagicAlone", "QTWX", kHeaderIncomplete, ""},
        {"ThreeLengthDigits", "QTWX002", kHeaderIncomplete, ""},
        {"LengthZero", "QTWX0000{}", kBadFrameLength, "", 0},
        {"LengthLetters", "QTWXabcd{}", kBadFrameLength, "", 0},
        {"LengthNegative", "QTWX-012{}", kBadFrameLength, "", -12},
        {"Length2000", "QTWX2000{}", kBadFrameLength, "", 2000},
        {"Length1025", "QTWX1025" + body_of(1025, 'x'), kBadFrameLength, "", 1025},
        {"Length1024Whole", "QTWX1024" + body_of(1024, 'y'), 8 + 1024, body_of(1024, 'y'), 1024},
        {"BodySplit", "QTWX0021{\"Event\":\"Rel", kBodyIncomplete, "", 21},
        {"HeaderOnly", "QTWX0021", kBodyIncomplete, "", 21},
        {"WholeFrame", notification_frame(kEvent), 8 + 21, kEvent, 21},
        // The length field is four bytes: digits of the body do not extend it.
        {"BodyStartsWithDigits",
         "QTWX0001"
         "7"
         "23",
         9, "7", 1},
        {"LengthStopsAtNonDigit", "QTWX2}xx{}", 10, "{}", 2},
        {"LeadingBlankAndSign", "QTWX +2 {}", 10, "{}", 2},
        {"BytesBeforeMagic", "garbage" + notification_frame(kEvent), 7 + 8 + 21, kEvent, 21},
        {"NulBytesBeforeMagic", "\0\0QTW\0"s + notification_frame(kEvent), 6 + 8 + 21, kEvent, 21},
        {"NulBytesInBody", "QTWX0005a\0b\0c"s, 13, "a\0b\0c"s, 5},
        {"SecondFrameStaysBehind", notification_frame(kEvent) + notification_frame("{}"), 8 + 21, kEvent, 21},
        {"LowerCaseMagic", "qtwx0002{}", kHeaderIncomplete, ""},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Failures then show the row's name.
void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.name; }

class ExtractFrame : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractFrame, ResultBodyAndLength)
{
    const ExtractCase& c = GetParam();
    // A start value that no row expects, so that a stored 0, as in LengthZero, can be told from a
    // length that was never written.
    int32_t body_length = -7777;
    // The prefix shows that extract_frame appends to the body and, on failure, leaves earlier
    // content alone.
    std::string body = "kept:";
    int32_t consumed = -7777;
    const Status status =
        extract_frame(c.held.data(), static_cast<int32_t>(c.held.size()), body_length, body, consumed);
    EXPECT_EQ(status, expected_status(c.consumed));
    // On any failure consumed must keep its start value.
    EXPECT_EQ(consumed, status == Status::Ok ? c.consumed : -7777);
    EXPECT_EQ(body, "kept:" + c.body);
    // With an incomplete header the length is left unchecked, so those rows can omit it.
    if (status != Status::HeaderIncomplete) {
        EXPECT_EQ(body_length, c.body_length);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ExtractFrame, ::testing::ValuesIn(extract_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Counting held bytes, not NULs: a frame that ends exactly at the held count
// is whole, one byte less is not, and bytes past the count are never read.
TEST(ExtractFrameBounds, OnlyHeldBytesCount)
{
    // The second frame lies directly behind the first 29 bytes, so reading past the held count
    // would find real data.
    const std::string frame = notification_frame(kEvent) + "QTWX0002{}";
    int32_t length = 0;
    std::string body;
    int32_t consumed = 0;
    // The 29th byte is in memory but not counted as held, so a codec that looked at it would
    // wrongly return Ok.
    EXPECT_EQ(extract_frame(frame.data(), 8 + 21 - 1, length, body, consumed), Status::BodyIncomplete);
    EXPECT_EQ(body, "");
    EXPECT_EQ(extract_frame(frame.data(), 8 + 21, length, body, consumed), Status::Ok);
    EXPECT_EQ(consumed, 29);
    EXPECT_EQ(body, kEvent);
    // Three held bytes cannot contain the four-byte magic, although the memory goes on with the
    // rest of it.
    EXPECT_EQ(extract_frame(frame.data(), 3, length, body, consumed), Status::HeaderIncomplete);
}

TEST(BuildHeartbeatFrame, AppendsTheFixedFrame)
{
    std::string text = "ab";
    // The result is the size of the whole text after appending, 33 here, not just the 31 bytes of
    // the frame.
    EXPECT_EQ(build_heartbeat_frame(text), 2 + 31);
    EXPECT_EQ(text, "ab" + std::string(kiv::test::kHeartbeatFrame));
    EXPECT_EQ(text.find('\0'), std::string::npos);
}

struct HeartbeatCase {
    const char* name;
    std::string body;
    bool heartbeat;
};

void PrintTo(const HeartbeatCase& c, std::ostream* os) { *os << c.name; }

class IsHeartbeatMessage : public ::testing::TestWithParam<HeartbeatCase> {};

TEST_P(IsHeartbeatMessage, Classifies) { EXPECT_EQ(is_heartbeat_message(GetParam().body), GetParam().heartbeat); }

// Together the rows require a member name matched without regard to case, a string value matched
// exactly, and a complete JSON object around them.
INSTANTIATE_TEST_SUITE_P(
    Table, IsHeartbeatMessage,
    ::testing::Values(HeartbeatCase{"Exact", "{\"Command\":\"Heartbeat\"}", true},
                      HeartbeatCase{"WithOtherMembers", "{\"Seq\":4,\"Command\":\"Heartbeat\",\"Result\":0}", true},
                      HeartbeatCase{"NameLowerCase", "{\"command\":\"Heartbeat\"}", true},
                      HeartbeatCase{"NameUpperCase", "{\"COMMAND\":\"Heartbeat\"}", true},
                      HeartbeatCase{"ValueLowerCase", "{\"Command\":\"heartbeat\"}", false},
                      HeartbeatCase{"ValueWithSpace", "{\"Command\":\"Heartbeat \"}", false},
                      HeartbeatCase{"ValueNotString", "{\"Command\":1}", false},
                      HeartbeatCase{"ValueObject", "{\"Command\":{\"Heartbeat\":1}}", false},
                      HeartbeatCase{"OtherCommand", "{\"Command\":\"Relocated\"}", false},
                      // The first matching member in document order decides.
                      HeartbeatCase{"FirstMatchWins", "{\"command\":\"Event\",\"Command\":\"Heartbeat\"}", false},
                      HeartbeatCase{"NotJson", "Heartbeat", false},
                      HeartbeatCase{"Truncated", "{\"Command\":\"Heartbeat\"", false},
                      HeartbeatCase{"Empty", "", false},
                      HeartbeatCase{"ArrayOfIt", "[\"Command\",\"Heartbeat\"]", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
