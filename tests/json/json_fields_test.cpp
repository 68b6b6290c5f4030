// Member access on parsed device JSON: letter case, first match, kinds.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "json/json_fields.h"
#include "json/json_tree.h"

using namespace kiv::json;

namespace {

JsonTree parse(const char* text) { return JsonTree(cJSON_Parse(text)); }

struct LookupCase {
    const char* json;
    const char* key;
    // A member of the wrong kind gives 0.0, not the fallback, so -1.0 appears just where no member
    // was found or the root is no object.
    double as_double;  // with fallback -1.0
    // Booleans part the two getters: true reads as 1 here but as 0.0 above. Out-of-range numbers
    // saturate, so 3e9, above 2147483647, gives INT32_MAX.
    int32_t as_int;    // with fallback -1
};

// Names the case in test listings (the default would print its raw bytes).
void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.key; }

const LookupCase kLookups[] = {
    {R"({"a":500})", "a", 500.0, 500},
    {R"({"a":1.9})", "a", 1.9, 1},
    {R"({"a":-1.9})", "a", -1.9, -1},
    {R"({"a":2.7})", "a", 2.7, 2},
    {R"({"a":3e9})", "a", 3e9, INT32_MAX},
    {R"({"a":-1e300})", "a", -1e300, INT32_MIN},
    {R"({"a":true})", "a", 0.0, 1},
    {R"({"a":false})", "a", 0.0, 0},
    {R"({"a":null})", "a", 0.0, 0},
    {R"({"a":"500"})", "a", 0.0, 0},
    {R"({"a":[5]})", "a", 0.0, 0},
    {R"({"a":{"a":5}})", "a", 0.0, 0},
    {R"({"b":5})", "a", -1.0, -1},
    {R"({})", "a", -1.0, -1},
    {R"([5])", "a", -1.0, -1},
    {R"(5)", "a", -1.0, -1},
    {R"({"FOCAL_LENGTH_X":7})", "focal_length_x", 7.0, 7},
    {R"({"Acc_N":0.25})", "acc_n", 0.25, 0},
    {R"({"x":1,"X":2})", "x", 1.0, 1},        // first in document order
    {R"({"X":"no","x":2})", "x", 0.0, 0},     // the first match decides, even of the wrong kind
    {R"({"ab":1,"a":2})", "a", 2.0, 2},       // a prefix is no match
    {R"({"a":{"b":1},"b":2})", "b", 2.0, 2},  // nested members are not searched
};

class DeviceJsonLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(DeviceJsonLookup, NumbersByKindCaseAndOrder)
{
    const JsonTree root = parse(GetParam().json);
    // Rows that expect the fallback would also pass on a null tree, since a null object gives the
    // fallback too. A typo in a row's JSON therefore has to stop the test here.
    ASSERT_TRUE(root) << GetParam().json;
    EXPECT_EQ(json_get_double(root.get(), GetParam().key, -1.0), GetParam().as_double);
    EXPECT_EQ(json_get_int(root.get(), GetParam().key, -1), GetParam().as_int);
}

INSTANTIATE_TEST_SUITE_P(Members, DeviceJsonLookup, testing::ValuesIn(kLookups),
                         [](const testing::TestParamInfo<LookupCase>& info) {
                             // GoogleTest wants unique names made of letters, digits and
                             // underscores. Many rows share the key "a", so the index tells them
                             // apart: the row for focal_length_x becomes case16_focal_length_x.
                             // New keys must keep to those characters.
                             return "case" + std::to_string(info.index) + "_" + info.param.key;
                         });

// A plain TEST, so it runs once as DeviceJsonLookup, apart from the Members/DeviceJsonLookup
// cases. The fallbacks 4.5 and 9 differ from the stored 1, so a real lookup cannot pass for a
// fallback.
TEST(DeviceJsonLookup, NullObjectOrKeyGivesTheFallback)
{
    const JsonTree root = parse(R"({"a":1})");
    EXPECT_EQ(json_get_double(nullptr, "a", 4.5), 4.5);
    EXPECT_EQ(json_get_double(root.get(), nullptr, 4.5), 4.5);
    EXPECT_EQ(json_get_int(nullptr, "a", 9), 9);
    EXPECT_EQ(json_get_int(root.get(), nullptr, 9), 9);
    char destination[8] = "keep";
    EXPECT_EQ(json_get_string(nullptr, "a", destination, sizeof destination), nullptr);
    EXPECT_EQ(json_get_string(root.get(), nullptr, destination, sizeof destination), nullptr);
    EXPECT_STREQ(destination, "keep");
}

TEST(DeviceJsonGetString, CopiesOnlyTextsShorterThanTheCapacity)
{
    // The two lengths sit on either side of the limit for a 32-byte field: 31 letters and the NUL
    // fill it exactly, while 32 letters leave no room for the NUL.
    const std::string s31(31, 'a');
    const std::string s32(32, 'b');
    const std::string json = "{\"short\":\"" + s31 + "\",\"long\":\"" + s32 + "\",\"Esc\":\"a\\\"b\\u0041\"}";
    const JsonTree root = parse(json.c_str());
    ASSERT_TRUE(root);

    char field[32];
    // With no zero byte in the field beforehand, the terminator found below must come from the
    // copy itself.
    std::memset(field, 'z', sizeof field);
    const char* text = json_get_string(root.get(), "SHORT", field, sizeof field);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), s31);
    EXPECT_EQ(std::string(field), s31);  // with its NUL in byte 31

    char untouched[32];
    std::memset(untouched, 'z', sizeof untouched);
    text = json_get_string(root.get(), "long", untouched, sizeof untouched);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), s32);  // the text is still returned
    // The length is passed because the array holds no NUL. Comparing the full 32 bytes also rules
    // out a truncated copy.
    EXPECT_EQ(std::string(untouched, sizeof untouched), std::string(32, 'z'));

    EXPECT_STREQ(json_get_string(root.get(), "esc", field, sizeof field), "a\"bA");  // unescaped
    EXPECT_STREQ(field, "a\"bA");
    // A null destination with capacity 0 is a lookup without a copy.
    EXPECT_STREQ(json_get_string(root.get(), "short", nullptr, 0), s31.c_str());
}

TEST(DeviceJsonGetString, NonStringsAndMissingMembersGiveNullAndLeaveTheDestination)
{
    const JsonTree root = parse(R"({"n":5,"t":true,"z":null,"a":["x"],"o":{"x":"y"}})");
    for (const char* key : {"n", "t", "z", "a", "o", "missing"}) {
        // Refilled for each key, so a write made for one key cannot hide behind the next.
        char field[32] = "before";
        EXPECT_EQ(json_get_string(root.get(), key, field, sizeof field), nullptr) << key;
        EXPECT_STREQ(field, "before") << key;
    }
}

TEST(DeviceJsonAddString, AppendsACopyAndRefusesNullArguments)
{
    JsonTree object(cJSON_CreateObject());
    std::string value = "line\n\"quoted\" \\ tab\t\x01 \xc3\xa9";
    EXPECT_EQ(json_add_string(object.get(), "k", value.c_str()), 1);
    // The new text shows that the node holds its own copy: a node pointing into value's buffer
    // would print "changed".
    value.assign("changed");
    EXPECT_EQ(json_add_string(nullptr, "k", "v"), 0);
    EXPECT_EQ(json_add_string(object.get(), nullptr, "v"), 0);
    EXPECT_EQ(json_add_string(object.get(), "n", nullptr), 0);
    std::string printed;
    ASSERT_TRUE(append_printed(printed, object.get()));
    // The refused calls left no trace, as "k" is the sole member. Control byte 0x01 is printed as
    // an escape, while the two UTF-8 bytes pass through unchanged.
    EXPECT_EQ(printed, "{\"k\":\"line\\n\\\"quoted\\\" \\\\ tab\\t\\u0001 \xc3\xa9\"}");
}

}  // namespace
