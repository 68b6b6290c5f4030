// The number rule of every JSON body the library sends, and the saturating
// conversions of received numbers into record fields.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>

#include "json/conversions.h"
#include "json/json_number.h"
#include "json/json_tree.h"

using namespace kiv::json;

namespace {

struct NumberCase {
    double value;
    const char* text;
};

// Names the case in test listings (the default would print its raw bytes).
void PrintTo(const NumberCase& c, std::ostream* out) { *out << c.text; }

// The rows sit on both sides of each switch of format. Whole numbers print without a decimal point
// below 1e60, negative zero loses its sign, and the largest float shows its full 39 digits.
// Fractions get six decimals, so 1000000000.5 in "%e" form loses its half.
const NumberCase kNumbers[] = {
    {0.0, "0"},
    {-0.0, "0"},
    {1.0, "1"},
    {-2.0, "-2"},
    {8000.0, "8000"},
    {2147483647.0, "2147483647"},
    {-2147483648.0, "-2147483648"},
    {2147483648.0, "2147483648"},  // integral beyond int32: "%.0f"
    {-2147483649.0, "-2147483649"},
    {3e9, "3000000000"},
    {1e59, "99999999999999997168788049560464200849936328366177157906432"},
    {1e60, "1.000000e+60"},  // integral, but not below 1e60
    {-1e300, "-1.000000e+300"},
    {1e-7, "1.000000e-07"},
    {-1e-7, "-1.000000e-07"},
    {9.99e-7, "9.990000e-07"},
    {1e-6, "0.000001"},  // not below 1e-6: "%f"
    {0.5, "0.500000"},
    {static_cast<double>(0.1f), "0.100000"},  // 0.100000001490116...
    {1.25, "1.250000"},
    {-1.25, "-1.250000"},
    {1e-4, "0.000100"},
    {999999999.5, "999999999.500000"},  // just below 1e9: "%f"
    {1000000000.5, "1.000000e+09"},     // just above 1e9: "%e"
    {0.0000004, "4.000000e-07"},
    {static_cast<double>(std::numeric_limits<float>::max()), "340282346638528859811704183484516925440"},
};

class DeviceNumberRule : public testing::TestWithParam<NumberCase> {};

TEST_P(DeviceNumberRule, PrintsTheDevicesForm)
{
    std::string text;
    ASSERT_TRUE(json_print_number(text, GetParam().value));
    EXPECT_EQ(text, GetParam().text);
}

// cJSON's own number printing would turn 0.5 into "0.5". Getting "[0.500000]" shows that a created
// node carries the device's form through the tree printer.
TEST_P(DeviceNumberRule, ReachesThePrintedTreeUnchanged)
{
    JsonTree array(cJSON_CreateArray());
    ASSERT_TRUE(array);
    cJSON* item = json_create_number(GetParam().value);
    ASSERT_NE(item, nullptr);
    // The array takes over the item and frees it with the tree, so the item must not be deleted
    // separately.
    cJSON_AddItemToArray(array.get(), item);
    std::string printed;
    ASSERT_TRUE(append_printed(printed, array.get()));
    EXPECT_EQ(printed, std::string("[") + GetParam().text + "]");
}

INSTANTIATE_TEST_SUITE_P(Values, DeviceNumberRule, testing::ValuesIn(kNumbers),
                         [](const testing::TestParamInfo<NumberCase>& info) {
                             std::string name = "n" + std::to_string(info.index) + "_";
                             // Signs and points are not allowed in GoogleTest names and become
                             // underscores, so -1.25 is named n20__1_250000. The index is needed
                             // as well: 0.0 and -0.0 both have the text "0".
                             for (const char* p = info.param.text; *p; ++p) name += std::isalnum(*p) ? *p : '_';
                             return name;
                         });

TEST(DeviceNumberRule, NonFiniteValuesAreNotPrinted)
{
    for (double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
        // The text starts non-empty to show that a refused value neither clears it nor leaves a
        // partial number behind.
        std::string text = "x";
        EXPECT_FALSE(json_print_number(text, value)) << value;
        EXPECT_EQ(text, "x");
        EXPECT_EQ(json_create_number(value), nullptr);
    }
}

// The printed forms are those of the C library's "%.0f", "%e" and "%f" (in
// the C locale), also for values whose digits are hard to get right.
TEST(DeviceNumberRule, MatchesTheCFormatsAcrossMagnitudes)
{
    // Steps of 7.3 cross the switches at 1e-6, 1e9 and 1e60 and rarely land on round numbers.
    for (double magnitude = 1e-12; magnitude < 1e70; magnitude *= 7.3) {
        // A third of the magnitude has long digit runs, and nextafter gives the closest double
        // towards zero, where rounding mistakes show.
        for (double value : {magnitude, -magnitude, magnitude / 3.0, std::nextafter(magnitude, 0.0)}) {
            const bool integral = std::trunc(value) == value;
            const double size = std::fabs(value);
            // The order of the tests matters. A whole 3e9 is above 1e9 too, but must take "%.0f"
            // before the "%e" test sees it. Whole numbers up to 2147483647 get no format and are
            // skipped here; the table covers them.
            const char* format = integral && size <= 2147483647.0 ? nullptr
                                 : integral && size < 1e60        ? "%.0f"
                                 : size < 1e-6 || size > 1e9      ? "%e"
                                                                  : "%f";
            if (!format) continue;
            // The longest text is a sign and 60 digits from "%.0f", as larger values use the short
            // "%e" form.
            char expected[512];
            std::snprintf(expected, sizeof expected, format, value);
            std::string text;
            ASSERT_TRUE(json_print_number(text, value));
            EXPECT_EQ(text, expected) << format;
        }
    }
}

TEST(DeviceNumberRule, AppendsToWhatTheTextHolds)
{
    std::string text = "[";
    ASSERT_TRUE(json_print_number(text, 0.5));
    EXPECT_EQ(text, "[0.500000");
}

struct FloatCase {
    double value;
    float expected;
};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kFloatMax = std::numeric_limits<float>::max();

// C++ leaves a cast from an out-of-range double to float undefined, so these rows fix the results:
// 3.5e38 lies just above the largest float, about 3.4e38, and becomes infinity. 1e-300 is too
// small for a float and becomes zero.
const FloatCase kFloats[] = {
    {0.5, 0.5f},
    {0.1, 0.1f},  // rounded to nearest
    {-1.0, -1.0f},
    {static_cast<double>(kFloatMax), kFloatMax},
    {-static_cast<double>(kFloatMax), -kFloatMax},
    {1e300, kInf},
    {-1e300, -kInf},
    {3.5e38, kInf},
    {std::numeric_limits<double>::infinity(), kInf},
    {1e-300, 0.0f},
};

TEST(DeviceConversions, DoubleToFloatRoundsAndSaturatesToInfinity)
{
    for (const FloatCase& c : kFloats) EXPECT_EQ(double_to_float(c.value), c.expected) << c.value;
    // NaN compares unequal to itself, so it cannot be a row of the table.
    EXPECT_TRUE(std::isnan(double_to_float(std::numeric_limits<double>::quiet_NaN())));
}

struct IntCase {
    double value;
    int32_t expected;
};

// The fraction is dropped towards zero, so 2147483647.9 lands exactly on INT32_MAX and
// -2147483648.9 on INT32_MIN. NaN has no nearest bound and gives 0.
const IntCase kInts[] = {
    {1.9, 1},
    {-1.9, -1},
    {0.0, 0},
    {2147483647.0, INT32_MAX},
    {2147483647.9, INT32_MAX},
    {-2147483648.0, INT32_MIN},
    {-2147483648.9, INT32_MIN},
    {3e9, INT32_MAX},
    {-3e9, INT32_MIN},
    {1e300, INT32_MAX},
    {-1e300, INT32_MIN},
    {std::numeric_limits<double>::infinity(), INT32_MAX},
    {std::numeric_limits<double>::quiet_NaN(), 0},
};

TEST(DeviceConversions, DoubleToInt32TruncatesAndSaturatesAtTheBounds)
{
    for (const IntCase& c : kInts) EXPECT_EQ(double_to_int32(c.value), c.expected) << c.value;
}

}  // namespace
