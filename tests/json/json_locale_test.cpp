// Member names match without regard to ASCII letter case only, whatever
// locale the host switched to. In a Turkish single-byte locale the C
// library's tolower maps 'I' to a dotless i (0xFD) and the dotted capital
// (0xDD) to 'i', so a matcher built on tolower gives other answers there.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#if !defined(_WIN32)
#include <locale.h>
#endif

#include "connection/notification_frame.h"
#include "json/json_fields.h"
#include "json/json_tree.h"

using namespace kiv::connection;
using namespace kiv::json;

namespace {

using kiv::json::json_find_member;
using kiv::json::JsonTree;

constexpr char kTurkishLocale[] = "tr_TR.ISO-8859-9";

// The locale is switched for this thread, the way a host thread does with
// uselocale (setlocale would switch the process, and glibc keeps what it
// loads for the life of the process).
class HostLocaleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(_WIN32)
        GTEST_SKIP() << "no per-thread POSIX locales here";
#else
        // The build generates the locale beside the tests (LOCPATH); hosts
        // without locale data skip.
        turkish_ = newlocale(LC_ALL_MASK, kTurkishLocale, static_cast<locale_t>(0));
        if (!turkish_) GTEST_SKIP() << kTurkishLocale << " is not available";
        previous_ = uselocale(turkish_);
        ASSERT_NE(std::tolower('I'), 'i') << "the locale should fold letter case differently";
#endif
    }
    void TearDown() override
    {
#if !defined(_WIN32)
        if (!turkish_) return;
        uselocale(previous_);
        freelocale(turkish_);
#endif
    }

private:
#if !defined(_WIN32)
    locale_t turkish_ = static_cast<locale_t>(0);
    locale_t previous_ = static_cast<locale_t>(0);
#endif
};

TEST_F(HostLocaleTest, MemberMatchingIgnoresTheLocale)
{
    const JsonTree object(cJSON_Parse("{\"IP\":1,\"\xDDp\":2}"));
    ASSERT_TRUE(object);

    const cJSON* upper = json_find_member(object.get(), "ip");
    ASSERT_NE(upper, nullptr) << "\"ip\" names \"IP\" in any locale";
    EXPECT_EQ(upper->valueint, 1);
    // The dotted capital is not an ASCII letter: it never names "ip".
    const cJSON* dotted = json_find_member(object.get(), "\xDDP");
    ASSERT_NE(dotted, nullptr);
    EXPECT_EQ(dotted->valueint, 2);
    EXPECT_EQ(json_find_member(object.get(), "iq"), nullptr);
}

TEST_F(HostLocaleTest, HeartbeatAnswerIsRecognisedInAnyLetterCase)
{
    using kiv::connection::is_heartbeat_message;
    EXPECT_EQ(is_heartbeat_message("{\"COMMAND\":\"Heartbeat\"}"), 1);
    EXPECT_EQ(is_heartbeat_message("{\"command\":\"Heartbeat\"}"), 1);
    // Only the value "Heartbeat" exactly: no case folding of the value.
    EXPECT_EQ(is_heartbeat_message("{\"Command\":\"HEARTBEAT\"}"), 0);
}

}  // namespace
