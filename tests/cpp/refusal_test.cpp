// Which bodies of a generic configuration read are the device's refusal,
// {"errCode":N} with N other than 200, and which are values like any other.
#include <gtest/gtest.h>

#include <string>

#include <kiv/kiv.hpp>

namespace {

// One row of the table: a body and what refused_with must make of it.
struct BodyCase {
    const char* name;
    // A std::string and not a C string, so that a row can carry a NUL byte inside its body.
    std::string body;
    bool refused;
    int code;  // for a refusal
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public ::testing::TestWithParam<BodyCase> {};

TEST_P(Refusal, IsOnlyAnObjectWithNothingButAnErrCode)
{
    const BodyCase& c = GetParam();
    // No row expects the code -7, so finding it unchanged afterwards proves that refused_with
    // leaves its output alone when the body is no refusal.
    int code = -7;
    EXPECT_EQ(kiv::detail::refused_with(c.body, code), c.refused);
    EXPECT_EQ(code, c.refused ? c.code : -7);
}

// Codes too large for an int are still refusals and are clamped: 99999999999999999999 gives
// 2147483647. The nul_after row passes its length, 15 characters and the NUL, because a string
// built without one would end at the NUL and equal a plain refusal.
const BodyCase kBodies[] = {
    {"not_found", "{\"errCode\":404}", true, 404},
    {"spaced", " \r\n{ \"errCode\" :\t500 }\n", true, 500},
    {"name_in_any_case", "{\"ERRCODE\":403}", true, 403},
    {"zero", "{\"errCode\":0}", true, 0},
    {"negative", "{\"errCode\":-1}", true, -1},
    {"beyond_32_bits", "{\"errCode\":99999999999999999999}", true, 2147483647},
    {"below_32_bits", "{\"errCode\":-99999999999}", true, -2147483647 - 1},
    {"success", "{\"errCode\":200}", false, 0},
    {"more_members", "{\"errCode\":404,\"mode\":1}", false, 0},
    {"member_first", "{\"mode\":1,\"errCode\":404}", false, 0},
    {"other_name", "{\"errCodes\":404}", false, 0},
    {"code_as_text", "{\"errCode\":\"404\"}", false, 0},
    {"fraction", "{\"errCode\":404.5}", false, 0},
    {"exponent", "{\"errCode\":4e2}", false, 0},
    {"leading_zero", "{\"errCode\":0404}", false, 0},
    {"nested", "{\"reply\":{\"errCode\":404}}", false, 0},
    {"array", "[{\"errCode\":404}]", false, 0},
    {"cut", "{\"errCode\":404", false, 0},
    {"trailing_text", "{\"errCode\":404}x", false, 0},
    {"nul_after", std::string("{\"errCode\":404}\0", 16), false, 0},
    {"escaped_name", "{\"err\\u0043ode\":404}", false, 0},
    {"empty", "", false, 0},
};

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique.
INSTANTIATE_TEST_SUITE_P(Bodies, Refusal, ::testing::ValuesIn(kBodies),
                         [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

}  // namespace
