// kiv::Result and kiv::Error: what a failure says, and that it cannot pass
// for a success.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include <kiv/kiv.hpp>

namespace {

// A Result converts to bool only explicitly and never to a number, so
// `if (device.get_smart() == 1)` does not compile.
static_assert(!std::is_convertible<kiv::Result<kiv::Smart>, bool>::value, "no implicit bool");
static_assert(!std::is_convertible<kiv::Result<void>, int>::value, "no conversion to int");
// is_constructible also counts explicit conversions, which is_convertible leaves out; together the
// two kinds of check pin the conversion down as explicit only.
static_assert(std::is_constructible<bool, kiv::Result<void>>::value, "explicit bool");
static_assert(!std::is_copy_constructible<kiv::Device>::value, "a Device is move-only");
static_assert(std::is_nothrow_move_constructible<kiv::Device>::value, "a Device moves");
static_assert(!std::is_copy_constructible<kiv::Stream>::value, "a Stream is move-only");

// One number a device export may return, the kind it must become and a piece of the text it must
// produce.
struct ExchangeCase {
    int result;
    kiv::Errc kind;
    // Looked for anywhere in the message, so the rest of the wording may change without breaking
    // the row.
    const char* words;
};

void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << "result " << c.result; }

class ExchangeResult : public ::testing::TestWithParam<ExchangeCase> {};

// Each pattern of the device exports becomes its kind, keeps the number and
// names the call.
TEST_P(ExchangeResult, KeepsTheLibraryResultAndSaysWhatItMeans)
{
    const ExchangeCase& c = GetParam();
    // The record handed in stands for what the export filled; with any result but 1 here it is not
    // given out and the Result holds an error instead.
    kiv::Result<kiv::Lens> result = kiv::detail::read_result(c.result, kiv::Lens{}, "net_kiv_get_cfg_lens");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().result, c.result);
    // status() is the number only when the device itself answered with a failing status. For 404
    // it gives 404, but for 200, which is Unreadable, it gives 0 although result still holds 200.
    EXPECT_EQ(result.error().status(), c.kind == kiv::Errc::DeviceStatus ? c.result : 0);
    const std::string message = result.error().message();
    // rfind with position 0 can match only at the very start, so this checks a prefix: the call's
    // name, a colon and a space.
    EXPECT_EQ(message.rfind("net_kiv_get_cfg_lens: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.words), std::string::npos) << message;
}

// The success value 1 is absent because the test body expects an error; SuccessHoldsTheRecord
// covers it.
INSTANTIATE_TEST_SUITE_P(Patterns, ExchangeResult,
                         ::testing::Values(ExchangeCase{0, kiv::Errc::NoExchange, "no exchange took place"},
                                           ExchangeCase{-1, kiv::Errc::Unreadable, "no valid status line"},
                                           ExchangeCase{200, kiv::Errc::Unreadable, "could not be decoded"},
                                           ExchangeCase{404, kiv::Errc::DeviceStatus, "status 404"},
                                           ExchangeCase{500, kiv::Errc::DeviceStatus, "status 500"}));

// A result of 1 is the only one these tests treat as success, and the record passed in is then
// what the Result holds.
TEST(Result, SuccessHoldsTheRecord)
{
    kiv::Lens lens{};
    lens.focal_length_x = 2.5f;
    kiv::Result<kiv::Lens> result = kiv::detail::read_result(1, lens, "net_kiv_get_cfg_lens");
    ASSERT_TRUE(result);
    EXPECT_FLOAT_EQ(result->focal_length_x, 2.5f);
    // The fallback has a focal length of 0, so 2.5 can only come from the record held.
    EXPECT_FLOAT_EQ(result.value_or(kiv::Lens{}).focal_length_x, 2.5f);
}

// Both directions are covered: value() on a failure and error() on a success each throw
// BadResultAccess, for a Result with a record and for the void one.
TEST(Result, AskingForWhatIsNotThereThrows)
{
    kiv::Result<kiv::Smart> failed = kiv::detail::read_result(0, kiv::Smart{}, "net_kiv_get_cfg_smart");
    EXPECT_THROW((void)failed.value(), kiv::BadResultAccess);
    // The failed call was given an all-zero Smart, so the 7 shows that value_or returns the
    // fallback and not that leftover record.
    EXPECT_EQ(failed.value_or(kiv::Smart{7, 0, 0, 0, 0}).gray_image_enable, 7);

    kiv::Result<void> done = kiv::detail::command_result(1, "net_kiv_add_key_frame");
    EXPECT_TRUE(done.ok());
    EXPECT_THROW((void)done.error(), kiv::BadResultAccess);
    kiv::Result<void> refused = kiv::detail::command_result(403, "net_kiv_add_key_frame");
    EXPECT_THROW(refused.value(), kiv::BadResultAccess);
    // Unlike a Device or a Stream, a Result<void> can be copied, and the copy carries the whole
    // error with it.
    kiv::Result<void> copy = refused;
    EXPECT_EQ(copy.error().status(), 403);
}

TEST(Error, DetailFollowsTheMeaning)
{
    // The last argument is the detail. message() puts it in parentheses at the end, while
    // summary() leaves out both the detail and the call's name.
    kiv::Error error = kiv::detail::make_error(kiv::Errc::NoDevice, 0, "net_kiv_login", "127.0.0.1:1");
    EXPECT_EQ(error.message(),
              "net_kiv_login: no exchange took place (the device could not be reached or gave no reply) (127.0.0.1:1)");
    EXPECT_EQ(error.summary(), "no exchange took place (the device could not be reached or gave no reply)");
    EXPECT_STREQ(kiv::to_string(kiv::Errc::NotComposed), "not composed");
}

// An error's kind, number and call, with the exact summary they must give together.
struct WordsCase {
    kiv::Errc kind;
    int result;
    const char* call;
    const char* summary;
};

void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.call << " " << c.result; }

class ErrorWords : public ::testing::TestWithParam<WordsCase> {};

// The generic configuration exports fold failures into one result and
// net_kiv_set_cfg answers the reply's errCode: their words say so, where the
// typed exports keep the exchange's words.
TEST_P(ErrorWords, NameWhatTheExportReports)
{
    const WordsCase& c = GetParam();
    // No detail is passed, so the message must be just the call's name, a colon and the summary.
    const kiv::Error error = kiv::detail::make_error(c.kind, c.result, c.call);
    EXPECT_EQ(error.summary(), c.summary);
    EXPECT_EQ(error.message(), std::string(c.call) + ": " + c.summary);
}

// The first two rows differ only in the call: 403 from net_kiv_set_cfg reads as an errCode, 403
// from net_kiv_set_cfg_osd as a status. The choice of words therefore depends on the exact name,
// not on a shared prefix.
INSTANTIATE_TEST_SUITE_P(
    Calls, ErrorWords,
    ::testing::Values(WordsCase{kiv::Errc::DeviceStatus, 403, "net_kiv_set_cfg", "the device answered errCode 403"},
                      WordsCase{kiv::Errc::DeviceStatus, 403, "net_kiv_set_cfg_osd", "the device answered status 403"},
                      WordsCase{kiv::Errc::NoExchange, 0, "net_kiv_set_cfg",
                                "the transfer failed, or the reply was not JSON with an errCode"},
                      WordsCase{kiv::Errc::NoExchange, 0, "net_kiv_get_cfg",
                                "the transfer failed or the reply had no body"},
                      WordsCase{kiv::Errc::NoExchange, 0, "net_kiv_get_cfg_osd",
                                "no exchange took place (the device could not be reached or did not answer in full)"},
                      WordsCase{kiv::Errc::Unreadable, 200, "net_kiv_get_cfg_smart",
                                "the device answered 200 but its reply could not be decoded"}));

struct StateCase {
    std::int32_t value;
    const char* name;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << "state " << c.value; }

class StateNames : public ::testing::TestWithParam<StateCase> {};

// One name per state the library reports, for the enumeration and for the
// raw value a binding hands over; any other value is unknown.
TEST_P(StateNames, NameEveryReportedStateOnce)
{
    // The raw number and the enumeration go through separate calls that must agree, including for
    // values outside the enumeration such as 7 and -3, which give "unknown".
    const StateCase& c = GetParam();
    EXPECT_STREQ(kiv::state_name(c.value), c.name);
    EXPECT_STREQ(kiv::state_name(static_cast<kiv::State>(c.value)), c.name);
    EXPECT_STREQ(kiv::to_string(static_cast<kiv::State>(c.value)), c.name);
}

INSTANTIATE_TEST_SUITE_P(Values, StateNames,
                         ::testing::Values(StateCase{NET_KIV_STATE_CONNECTED, "connected"},
                                           StateCase{NET_KIV_STATE_DISCONNECTED, "disconnected"},
                                           StateCase{NET_KIV_STATE_ERROR, "error"},
                                           StateCase{NET_KIV_STATE_STOPPED, "stopped"}, StateCase{7, "unknown"},
                                           StateCase{-3, "unknown"}));

// A message body and whether it must be taken for the answer to a heartbeat.
struct HeartbeatCase {
    const char* body;
    bool heartbeat;
};

void PrintTo(const HeartbeatCase& c, std::ostream* os) { *os << c.body; }

class HeartbeatAnswer : public ::testing::TestWithParam<HeartbeatCase> {};

// The member name in any letter case, the value exactly "Heartbeat".
TEST_P(HeartbeatAnswer, IsToldFromOtherMessages)
{
    EXPECT_EQ(kiv::detail::is_heartbeat_answer(GetParam().body), GetParam().heartbeat);
}

// The false rows each miss by one thing: the value's letter case, another value, a longer member
// name, a body cut short and an empty one. The row with Seq shows that other members may come
// first.
INSTANTIATE_TEST_SUITE_P(Bodies, HeartbeatAnswer,
                         ::testing::Values(HeartbeatCase{"{\"Command\":\"Heartbeat\"}", true},
                                           HeartbeatCase{"{\"command\" : \"Heartbeat\"}", true},
                                           HeartbeatCase{"{\"Seq\":1,\"COMMAND\":\"Heartbeat\"}", true},
                                           HeartbeatCase{"{\"Command\":\"heartbeat\"}", false},
                                           HeartbeatCase{"{\"Command\":\"Status\"}", false},
                                           HeartbeatCase{"{\"Commands\":\"Heartbeat\"}", false},
                                           HeartbeatCase{"{\"Command\"", false}, HeartbeatCase{"", false}));

// The inner object and its copy both end at the closing brace. The outer one must still report
// success after that, so ending a nested scope may not undo the start for the scopes around it.
TEST(Library, NestedScopesShareOneStart)
{
    kiv::Library outer;
    ASSERT_TRUE(outer.ok());
    {
        kiv::Library inner;
        kiv::Library copy = inner;
        EXPECT_TRUE(copy.ok());
    }
    EXPECT_TRUE(outer);
    EXPECT_EQ(kiv::Library::version(), NET_KIV_SDK_VERSION);
}

}  // namespace
