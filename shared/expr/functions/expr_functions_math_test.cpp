/*
 * Checks the math functions through a table of expressions with expected values or error messages.
 * It then checks that RANDOM stays within its range and varies across evaluations of one prepared
 * expression. The table pins down how halves round to even, how DIV and MOD round operands that
 * are not integers, the integer limits of FLOOR and TRUNC, and the type and null errors of ABS.
 */
#include "expr_test_support.h"
#include "shared/expr/functions/expr_functions_math.h"

#include <set>

namespace ferro {
namespace {

class MathFunctions : public ExprFixture {};

TEST_F(MathFunctions, Table) {
    // ROUND(0.125) gives 0.12 but ROUND(0.375) gives 0.38. Both are exact halves after multiplying
    // by 100, and each goes to the even hundredth.
    const ExprCase cases[] = {
        {"ABS(-2)", ExprValue(2.0)},
        {"ABS(LEN('abc'))", ExprValue(3.0)},
        {"DIV(7; 2)", ExprValue(3)},
        {"DIV(-7; 2)", ExprValue(-3)},
        {"DIV(7.5; 2)", ExprValue(4)}, // 7.5 rounds to 8
        {"DIV(1; 0)", {}, "Division by zero"},
        {"MOD(-7; 2)", ExprValue(-1)},
        {"MOD(7; -2)", ExprValue(1)},
        {"MOD(1; 0.4)", {}, "Division by zero"}, // 0.4 rounds to 0
        {"ROUND(3.14159)", ExprValue(3.14)},
        {"ROUND(0.125)", ExprValue(0.12)},
        {"ROUND(0.375)", ExprValue(0.38)},
        {"ROUND(-0.125)", ExprValue(-0.12)},
        {"ROUND(LEN('ab'))", ExprValue(2.0)},
        {"CEIL(-2.7)", ExprValue(-2)},
        {"CEIL(2.1)", ExprValue(3)},
        {"FLOOR(-2.7)", ExprValue(-3)},
        {"FLOOR(30000000000)", {}, "Value out of the 32-bit integer range"},
        {"TRUNC(-2.7)", ExprValue(std::int64_t{-2})},
        {"TRUNC(4000000000000000.5)", ExprValue(std::int64_t{4000000000000000})},
        {"TRUNC(10000000000000000000)", {}, "Value out of the integer range"},
        {"ROUNDTO(1234.5678; -2)", ExprValue(1234.57)},
        {"ROUNDTO(1234.5678; 2)", ExprValue(1200.0)},
        {"ROUNDTO(1234.5678; 0)", ExprValue(1235.0)},
        {"ROUNDTO(2.5; 0)", ExprValue(2.0)},
        {"ROUNDTO(1; 21)", {}, "Digit 21 is not between -20 and 20"},
        {"ROUNDTO(1; -21)", {}, "Digit -21 is not between -20 and 20"},
        {"RANDOM(1)", ExprValue(0)},
        {"RANDOM(0)", ExprValue(0)},
        {"RANDOM(-5)", ExprValue(0)},
        {"ABS([NULL])", {}, "Cannot convert null to text"},
        {"ABS('1')", {}, "Parameter 1 should be of type Number. Value of parameter is 1."},
    };
    CheckAll(cases);
}

// The expression is prepared once and evaluated 200 times, so every draw goes through the same
// environment. All ten values 0 to 9 must appear, which a result stuck on one value would fail.
TEST_F(MathFunctions, RandomStaysInRangeAndVaries) {
    expr.SetExpressionUtf8("RANDOM(10)");
    expr.Prepare();
    std::set<std::int64_t> seen;
    for (int i = 0; i < 200; ++i) {
        const ExprValue v = expr.GetValue();
        ASSERT_TRUE(v.IsInteger());
        ASSERT_GE(v.RawInteger(), 0);
        ASSERT_LT(v.RawInteger(), 10);
        seen.insert(v.RawInteger());
    }
    EXPECT_EQ(seen.size(), 10u); // one seed, many different draws
}

} // namespace
} // namespace ferro
