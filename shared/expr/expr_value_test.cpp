/*
 * Unit tests for ExprValue with default format settings. They cover how each kind prints, how
 * values round to integers, which conversions throw which errors, and operator edge cases around
 * overflow, signs, null and Booleans. Each table case prints DescribeValue on failure, so the kind
 * of the failing value shows.
 */
#include "shared/expr/expr_value.h"
#include "shared/text/unicode_text.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

// Default-constructed settings serve every conversion here, so the expected texts follow them.
const FormatSettings kSettings;

// 0.1 + 0.2 is not exactly 0.3 as a double yet prints as 0.3. A date-time with no time part prints
// only the date, and one with no day part prints only the time.
TEST(ExprValue, Texts) {
    struct Case {
        ExprValue value;
        const char* text;
    } cases[] = {
        {ExprValue(), ""},
        {ExprValue(-42), "-42"},
        {ExprValue(0.1 + 0.2), "0.3"},
        {ExprValue::FromCurrencyUnits(12345), "1.2345"},
        {ExprValue::FromDateTime(EncodeDateTime(2024, 2, 29)), "2024-02-29"},
        {ExprValue::FromDateTime(EncodeDateTime(2024, 2, 29, 8, 5)), "2024-02-29 08:05:00"},
        {ExprValue::FromDateTime(0.5), "12:00:00"},
        {ExprValue(true), "True"},
        {ExprValue::FromUtf8("\xc3\xa9t\xc3\xa9"), "\xc3\xa9t\xc3\xa9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value.ToUtf8(kSettings), c.text) << DescribeValue(c.value);
}

// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2. The text " 7.5 " is
// read past its spaces and rounds to 8, and currency follows the same rule on its exact units.
TEST(ExprValue, NumberConversions) {
    struct Case {
        ExprValue value;
        std::int32_t asInt;
    } cases[] = {
        {ExprValue(2.5), 2},
        {ExprValue(3.5), 4},
        {ExprValue(-2.5), -2},
        {ExprValue(true), -1},
        {ExprValue(), 0},
        {ExprValue(u" 7.5 "), 8},
        {ExprValue::FromCurrencyUnits(25000), 2},
        {ExprValue::FromCurrencyUnits(-35000), -4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value.ToInt32(kSettings), c.asInt) << DescribeValue(c.value);
    // 3e9 fits in 64 bits but not in 32; 1e300 fits in neither.
    EXPECT_THROW(ExprValue(3e9).ToInt32(kSettings), EValueError);
    EXPECT_THROW(ExprValue(1e300).ToInt64(kSettings), EValueError);
    EXPECT_THROW(ExprValue(u"x").ToDouble(kSettings), EConvertError);
    EXPECT_THROW(ExprValue::Null().ToDouble(kSettings), EValueError);
    EXPECT_THROW(ExprValue::Null().ToText(kSettings), EValueError);
    EXPECT_TRUE(ExprValue(u"true").ToBoolean(kSettings));
    EXPECT_FALSE(ExprValue(0.0).ToBoolean(kSettings));
}

TEST(ExprValue, Arithmetic) {
    const std::int64_t big = INT64_MAX;
    // Integer overflow moves to a real instead of wrapping.
    EXPECT_EQ(ValueAdd(ExprValue(big), ExprValue(1), kSettings), ExprValue(9223372036854775808.0));
    EXPECT_EQ(ValueAdd(ExprValue(1.0), ExprValue(u"2"), kSettings), ExprValue(3.0));
    EXPECT_EQ(ValueAdd(ExprValue(u"1"), ExprValue(u"2"), kSettings), ExprValue(u"12"));
    EXPECT_EQ(ValueIntDivide(ExprValue(-7), ExprValue(2), kSettings), ExprValue(-3));
    // The real -7.0 is rounded to an integer first, so the result is the integer -1.
    EXPECT_EQ(ValueModulus(ExprValue(-7.0), ExprValue(2), kSettings), ExprValue(-1));
    EXPECT_EQ(ValueIntDivide(ExprValue(INT64_MIN), ExprValue(-1), kSettings), ExprValue(INT64_MIN));
    EXPECT_THROW(ValueModulus(ExprValue(1), ExprValue(0), kSettings), EValueError);
    EXPECT_EQ(ValueMultiply(ExprValue::Null(), ExprValue(2), kSettings), ExprValue::Null());
    // Empty counts as 0, whose complement is -1.
    EXPECT_EQ(ValueNot(ExprValue(), kSettings), ExprValue(-1));
    EXPECT_EQ(ValueCompare(ExprValue(false), ExprValue(true), kSettings), -1);
    // Null orders below every number, even a very negative one.
    EXPECT_EQ(ValueCompare(ExprValue::Null(), ExprValue(-1e300), kSettings), -1);
}

} // namespace
} // namespace ferro
