// The frame codec of the notification channel, as tables of held bytes.
#include <gtest/gtest.h>

#include <string>

#include "callback_recorder.h"
#include "connection/notification_frame.h"

using namespace std::string_literals;
using kiv::test::notification_frame;
using namespace kiv::connection;

namespace {

struct ExtractCase {
    const char* name;
    std::string held;
    int32_t result;
    std::string body;         // appended on success
    int32_t body_length = 0;  // stored once four length bytes were read
};

std::string body_of(size_t size, char fill) { return std::string(size, fill); }

const std::string kEvent = "{\"Event\":\"Relocated\"}";

std::vector<ExtractCase> extract_cases()
{
    return {
        {"Empty", "", kFrameHeaderPending, ""},
        {"NoMagic", "QTW0023{\"Command\":\"Heartbeat\"}", kFrameHeaderPending, ""},
        {"MagicAlone", "QTWX", kFrameHeaderPending, ""},
        {"ThreeLengthDigits", "QTWX002", kFrameHeaderPending, ""},
        {"LengthZero", "QTWX0000{}", kFrameBadLength, "", 0},
        {"LengthLetters", "QTWXabcd{}", kFrameBadLength, "", 0},
        {"LengthNegative", "QTWX-012{}", kFrameBadLength, "", -12},
        {"Length2000", "QTWX2000{}", kFrameBadLength, "", 2000},
        {"Length1025", "QTWX1025" + body_of(1025, 'x'), kFrameBadLength, "", 1025},
        {"Length1024Whole", "QTWX1024" + body_of(1024, 'y'), 8 + 1024, body_of(1024, 'y'), 1024},
        {"BodySplit", "QTWX0021{\"Event\":\"Rel", kFrameBodyPending, "", 21},
        {"HeaderOnly", "QTWX0021", kFrameBodyPending, "", 21},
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
        {"LowerCaseMagic", "qtwx0002{}", kFrameHeaderPending, ""},
    };
}

void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.name; }

class ExtractFrame : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractFrame, ResultBodyAndLength)
{
    const ExtractCase& c = GetParam();
    int32_t body_length = -7777;
    std::string body = "kept:";
    int32_t result = extract_frame(c.held.data(), static_cast<int32_t>(c.held.size()), body_length, body);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(body, "kept:" + c.body);
    if (result != 0) {
        EXPECT_EQ(body_length, c.body_length);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ExtractFrame, ::testing::ValuesIn(extract_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Counting held bytes, not NULs: a frame that ends exactly at the held count
// is whole, one byte less is not, and bytes past the count are never read.
TEST(ExtractFrameBounds, OnlyHeldBytesCount)
{
    const std::string frame = notification_frame(kEvent) + "QTWX0002{}";
    int32_t length = 0;
    std::string body;
    EXPECT_EQ(extract_frame(frame.data(), 8 + 21 - 1, length, body), kFrameBodyPending);
    EXPECT_EQ(body, "");
    EXPECT_EQ(extract_frame(frame.data(), 8 + 21, length, body), 29);
    EXPECT_EQ(body, kEvent);
    EXPECT_EQ(extract_frame(frame.data(), 3, length, body), kFrameHeaderPending);
}

TEST(BuildHeartbeatFrame, AppendsTheFixedFrame)
{
    std::string text = "ab";
    EXPECT_EQ(build_heartbeat_frame(text), 2 + 31);
    EXPECT_EQ(text, "ab" + std::string(kiv::test::kHeartbeatFrame));
    EXPECT_EQ(text.find('\0'), std::string::npos);
}

struct HeartbeatCase {
    const char* name;
    std::string body;
    int32_t heartbeat;
};

void PrintTo(const HeartbeatCase& c, std::ostream* os) { *os << c.name; }

class IsHeartbeatMessage : public ::testing::TestWithParam<HeartbeatCase> {};

TEST_P(IsHeartbeatMessage, Classifies) { EXPECT_EQ(is_heartbeat_message(GetParam().body), GetParam().heartbeat); }

INSTANTIATE_TEST_SUITE_P(
    Table, IsHeartbeatMessage,
    ::testing::Values(HeartbeatCase{"Exact", "{\"Command\":\"Heartbeat\"}", 1},
                      HeartbeatCase{"WithOtherMembers", "{\"Seq\":4,\"Command\":\"Heartbeat\",\"Result\":0}", 1},
                      HeartbeatCase{"NameLowerCase", "{\"command\":\"Heartbeat\"}", 1},
                      HeartbeatCase{"NameUpperCase", "{\"COMMAND\":\"Heartbeat\"}", 1},
                      HeartbeatCase{"ValueLowerCase", "{\"Command\":\"heartbeat\"}", 0},
                      HeartbeatCase{"ValueWithSpace", "{\"Command\":\"Heartbeat \"}", 0},
                      HeartbeatCase{"ValueNotString", "{\"Command\":1}", 0},
                      HeartbeatCase{"ValueObject", "{\"Command\":{\"Heartbeat\":1}}", 0},
                      HeartbeatCase{"OtherCommand", "{\"Command\":\"Relocated\"}", 0},
                      // The first matching member in document order decides.
                      HeartbeatCase{"FirstMatchWins", "{\"command\":\"Event\",\"Command\":\"Heartbeat\"}", 0},
                      HeartbeatCase{"NotJson", "Heartbeat", 0},
                      HeartbeatCase{"Truncated", "{\"Command\":\"Heartbeat\"", 0}, HeartbeatCase{"Empty", "", 0},
                      HeartbeatCase{"ArrayOfIt", "[\"Command\",\"Heartbeat\"]", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
