// Fault settings from the command line and the control port, and the
// simulator's own arithmetic (extrinsics, integer paths).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "http/endpoints.h"
#include "extrinsics.h"
#include "faults/faults.h"
#include "sim_options.h"

namespace {

// One fault text and what parsing must make of it. In rows that are not valid only the text
// counts, because the test returns before it looks at the other fields.
struct FaultTextCase {
    const char* text;
    bool valid;
    const char* name;
    // Expected from number(). It is 0 where the fault has no number, but a bare stall_reply gets
    // its default of 1000.
    long long number;
    const char* text_value;
    const char* path;
    // -1 means that the text did not set this field.
    int channel, after, count, device;
};

// The rows also fix how a value is read. body=12 stays the text "12", stall_reply=2500 becomes a
// number, and no_heartbeat accepts no value at all. A bad option behind a good fault, such as
// count=x, refuses the whole text.
const FaultTextCase kFaultTexts[] = {
    {"no_heartbeat", true, "no_heartbeat", 0, "", "", -1, -1, -1, -1},
    {"stall_reply=2500,path=/System/network,count=2", true, "stall_reply", 2500, "", "/System/network", -1, -1, 2, -1},
    {"stall_reply", true, "stall_reply", 1000, "", "", -1, -1, -1, -1},
    {"frame_length=5242881,after=3,channel=2,device=1", true, "frame_length", 5242881, "", "", 2, 3, -1, 1},
    {"bad_status_line=too_long", true, "bad_status_line", 0, "too_long", "", -1, -1, -1, -1},
    {"bad_notify_length=00x9", true, "bad_notify_length", 0, "00x9", "", -1, -1, -1, -1},
    {"body=", true, "body", 0, "", "", -1, -1, -1, -1},
    {"body=12", true, "body", 0, "12", "", -1, -1, -1, -1},
    {"no_such_fault", false, "", 0, "", "", -1, -1, -1, -1},
    {"stall_reply=soon", false, "", 0, "", "", -1, -1, -1, -1},
    {"stall_reply=-5", false, "", 0, "", "", -1, -1, -1, -1},
    {"bad_status_line=odd", false, "", 0, "", "", -1, -1, -1, -1},
    {"bad_notify_length=12345", false, "", 0, "", "", -1, -1, -1, -1},
    {"status=99", false, "", 0, "", "", -1, -1, -1, -1},
    {"no_heartbeat=1", false, "", 0, "", "", -1, -1, -1, -1},
    {"wrong_magic=2,sometimes=1", false, "", 0, "", "", -1, -1, -1, -1},
    {"wrong_magic=2,count=x", false, "", 0, "", "", -1, -1, -1, -1},
};

class FaultTextTable : public ::testing::TestWithParam<FaultTextCase> {};

TEST_P(FaultTextTable, ParsesOrRefuses)
{
    const FaultTextCase& c = GetParam();
    kiv::sim::FaultSetting setting;
    std::string error;
    // An assertion that stops the test, because the fields of a setting that failed to parse are
    // not worth comparing.
    ASSERT_EQ(kiv::sim::parse_fault_text(c.text, &setting, &error), c.valid) << error;
    if (!c.valid) {
        // A refusal must come with a reason for the user.
        EXPECT_FALSE(error.empty());
        return;
    }
    EXPECT_EQ(setting.name, c.name);
    // Number and text are both checked in each valid row, so the one that the fault does not use
    // has to stay 0 or empty.
    EXPECT_EQ(setting.number(), c.number);
    EXPECT_EQ(setting.text(), c.text_value);
    EXPECT_EQ(setting.path, c.path);
    EXPECT_EQ(setting.channel, c.channel);
    EXPECT_EQ(setting.after, c.after);
    EXPECT_EQ(setting.count, c.count);
    EXPECT_EQ(setting.device, c.device);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTextTable, ::testing::ValuesIn(kFaultTexts));

TEST(FaultTable, CountsDownAndHonoursPathAndChannelFilters)
{
    kiv::sim::FaultTable table;
    kiv::sim::FaultSetting setting;
    std::string error;
    // The path works as a prefix: /Config/ covers both /Config/smart and /Config/osd.
    ASSERT_TRUE(kiv::sim::parse_fault_text("status=503,path=/Config/,count=2", &setting, &error));
    table.set(setting);
    // A request that does not match must not use up the count. It stays at 2 here, the next two
    // takes bring it to 1 and 0, and the fourth is refused.
    EXPECT_FALSE(table.take("status", "/System/network"));
    EXPECT_TRUE(table.take("status", "/Config/smart"));
    EXPECT_TRUE(table.take("status", "/Config/osd"));
    EXPECT_FALSE(table.take("status", "/Config/osd"));
    // A fault whose count has run out is no longer active.
    EXPECT_FALSE(table.active("status"));

    ASSERT_TRUE(kiv::sim::parse_fault_text("wrong_magic,channel=2", &setting, &error));
    table.set(setting);
    EXPECT_FALSE(table.take("wrong_magic", {}, 1));
    // Without a count the fault does not wear out, so it applies on channel 2 every time.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(table.take("wrong_magic", {}, 2));
}

TEST(FaultJson, SameRulesAsTheCommandLine)
{
    kiv::sim::FaultSetting setting;
    std::string error;
    EXPECT_TRUE(kiv::sim::fault_from_json({{"name", "close_mid_frame"}, {"value", 3}, {"count", 1}}, &setting, &error));
    EXPECT_EQ(setting.number(), 3);
    EXPECT_EQ(setting.count, 1);
    // The string "3" is refused where a number is expected; JSON types are not converted.
    EXPECT_FALSE(kiv::sim::fault_from_json({{"name", "close_mid_frame"}, {"value", "3"}}, &setting, &error));
    EXPECT_FALSE(kiv::sim::fault_from_json({{"value", 3}}, &setting, &error));
    // A path must be a string, so the number 5 refuses the whole setting.
    EXPECT_FALSE(kiv::sim::fault_from_json({{"name", "trickle_reply"}, {"path", 5}}, &setting, &error));
}

TEST(Extrinsics, InverseUndoesTheTransform)
{
    // All six values differ from zero, so a wrong sign or a swapped term in the inverse cannot
    // cancel out unnoticed.
    const kiv::sim::Matrix3x4 m = kiv::sim::rigid_transform(0.3, -0.2, 1.1, 0.5, -1.5, 2.0);
    const kiv::sim::Matrix3x4 identity = kiv::sim::compose(kiv::sim::invert_rigid(m), m);
    for (int r = 0; r < 3; ++r) {
        // Entry (r, c) lies at 4 * r + c, so the ones are at 0, 5 and 10, and column 3 holds the
        // shift, which must be 0. The tolerance allows for rounding in double arithmetic.
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(identity[4 * r + c], r == c ? 1.0 : 0.0, 1e-12) << r << "," << c;
    }
}

TEST(DecimalPathNumbers, AcceptExactlyWhatPercentDPrints)
{
    int value = 0;
    // The limits of a 32-bit int must pass. The smallest is written as -2147483647 - 1 because
    // 2147483648 by itself does not fit in an int.
    for (auto [text, expected] : {std::pair<const char*, int>{"0", 0},
                                  {"-5", -5},
                                  {"2147483647", 2147483647},
                                  {"-2147483648", -2147483647 - 1}}) {
        EXPECT_TRUE(kiv::sim::parse_decimal_int(text, &value)) << text;
        EXPECT_EQ(value, expected);
    }
    // 2147483648 is one above the largest int. A plus sign and a leading space, which strtol would
    // accept, are refused here.
    for (const char* text : {"", "-", "+1", "1a", " 1", "2147483648", "99999999999", "0x1"}) {
        EXPECT_FALSE(kiv::sim::parse_decimal_int(text, &value)) << text;
    }
}

// The device clock's options: what each command line sets, and which are
// usage errors (status 2).
struct ClockOptionCase {
    // Without the program name, which the test puts in front.
    std::vector<std::string> args;
    int status;  // -1: accepted
    // Expected values, compared only when the options are accepted.
    double offset, drift_ppm, delay_ms, jitter_ms;
};

class ClockOptionTable : public ::testing::TestWithParam<ClockOptionCase> {};

TEST_P(ClockOptionTable, SetsTheClockOrRefuses)
{
    const ClockOptionCase& c = GetParam();
    std::vector<std::string> words = {"kiv-sim"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of words, so words must not grow or change after this;
    // a reallocation could leave them dangling.
    for (std::string& word : words) argv.push_back(word.data());
    kiv::sim::SimOptions options;
    EXPECT_EQ(kiv::sim::parse_options(static_cast<int>(argv.size()), argv.data(), &options), c.status);
    // After a usage error the content of options is not defined by this test, so there is nothing
    // to compare.
    if (c.status != -1) return;
    EXPECT_EQ(options.stream.clock.offset, c.offset);
    EXPECT_EQ(options.stream.clock.drift_ppm, c.drift_ppm);
    EXPECT_EQ(options.stream.clock.delay_ms, c.delay_ms);
    EXPECT_EQ(options.stream.clock.jitter_ms, c.jitter_ms);
}

// A delivery delay is written as delay or delay:jitter, so 2.5:0.5 sets 2.5 and 0.5, while 3
// leaves the jitter at 0. A colon without a number after it is refused. A negative drift is
// allowed, a negative delay is not.
const ClockOptionCase kClockOptions[] = {
    {{}, -1, 0, 0, 0, 0},
    {{"--clock-offset", "1.5", "--clock-drift-ppm", "-50"}, -1, 1.5, -50, 0, 0},
    {{"--delivery-delay", "3"}, -1, 0, 0, 3, 0},
    {{"--delivery-delay", "0:5"}, -1, 0, 0, 0, 5},
    {{"--delivery-delay", "2.5:0.5"}, -1, 0, 0, 2.5, 0.5},
    {{"--delivery-delay", "3:"}, 2, 0, 0, 0, 0},
    {{"--delivery-delay", "3:x"}, 2, 0, 0, 0, 0},
    {{"--delivery-delay", "-1"}, 2, 0, 0, 0, 0},
    {{"--delivery-delay", "1:2000"}, 2, 0, 0, 0, 0},
    {{"--clock-drift-ppm", "nope"}, 2, 0, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Clock, ClockOptionTable, ::testing::ValuesIn(kClockOptions));

}  // namespace
