/*
 * Tests the RPN expression evaluator end to end. A fixture connects a test environment with two
 * data fields and three variables to a TdsRPNExpr. Each test sets the expression text, calls
 * Prepare, then calls GetValue. The table-driven operator test checks either the result or the
 * exact error text. The other tests show that errors are typed, that fields and variables are read
 * at GetValue rather than at Prepare, and that unknown names can be resolved through the
 * environment.
 */
#include "expr_test_support.h"
#include "shared/expr/expr_environment.h"
#include "shared/expr/expr_rpn.h"
#include "shared/text/unicode_text.h"

#include <gtest/gtest.h>
#include <map>

namespace ferro {

namespace {

// The result of one evaluation; when an exception is caught, value keeps its default empty state.
struct Outcome {
    ExprValue value;
    std::string error; // exact message, empty when the expression succeeds
};

class Evaluation : public ::testing::Test {
protected:
    Evaluation() {
        // Data fields from a table; [N] is null.
        env.fields = {{"A", ExprValue(3.0)}, {"N", ExprValue::Null()}};
        // env is declared before expr, so it is built first and outlives the expression that
        // points to it.
        expr.SetEnvironment(&env);
        expr.Variables().Add("I", ExprValue(7));
        expr.Variables().Add("J", ExprValue(2));
        expr.Variables().Add("S", ExprValue(u"7"));
    }
    // Runs the three steps in the order the evaluator needs: text, Prepare, GetValue. Any
    // std::exception, from parsing or from evaluating, becomes the message in the outcome, so one
    // table can hold both successes and failures.
    Outcome Eval(const std::string& text) {
        Outcome o;
        try {
            expr.SetExpressionUtf8(text);
            expr.Prepare();
            o.value = expr.GetValue();
        } catch (const std::exception& e) {
            o.error = e.what();
        }
        return o;
    }

    TestEnvironment env;
    TdsRPNExpr expr;
};

// Base date for the date cases: adding 1 moves one day, subtracting 1.5 moves back a day and a
// half.
const TDateTime kNewYear = EncodeDateTime(2024, 1, 1);

// Each case gives the text and either the expected value or the exact error; error strings are
// matched in full, including their CR LF line break.
TEST_F(Evaluation, Operators) {
    struct Case {
        const char* text;
        ExprValue expected;
        const char* error;
    } cases[] = {
        {"1 + 2 * 3", ExprValue(7.0), ""},
        {"(1 + 2) * 3", ExprValue(9.0), ""},
        {"7 / 2", ExprValue(3.5), ""},
        {"I / J", ExprValue(3.5), ""},      // real division of integers
        {"I * J - 1", ExprValue(13.0), ""}, // integer with a literal (a double)
        {"I * J", ExprValue(14), ""},       // integers stay integers
        {"'a' + 1", ExprValue(u"a1"), ""},
        {"1 + 'a'", ExprValue(u"1a"), ""},
        {"S + 1", ExprValue(u"71"), ""},
        {"'abc' < 'abd'", ExprValue(true), ""},
        {"'B' < 'a'", ExprValue(true), ""}, // by code units
        {"'a' = 'A'", ExprValue(false), ""},
        {"\"2024-01-01\" + 1", ExprValue::FromDateTime(kNewYear + 1), ""},
        {"\"2024-01-01\" - 1.5", ExprValue::FromDateTime(kNewYear - 1.5), ""},
        {"\"2024-01-02\" > \"2024-01-01\"", ExprValue(true), ""},
        {"[N] + 5", ExprValue(5.0), ""},
        {"[N] - 5", ExprValue(-5.0), ""},
        {"5 + [N]", ExprValue::Null(), ""},
        {"5 > [N]", ExprValue(true), ""}, // null orders below every value
        {"[N] = [N]", ExprValue(true), ""},
        {"-[A]", ExprValue(-3.0), ""},
        {"2 * -3", ExprValue(-3.0), ""}, // the list 2 * 3 -
        {"1 /= 2", ExprValue(), ""},
        {"1 %= 2", ExprValue(), ""},
        {"TRUE AND FALSE", ExprValue(false), ""},
        {"TRUE OR FALSE", ExprValue(true), ""},
        {"NOT TRUE", ExprValue(false), ""},
        {"NOT 1 = 1", ExprValue(false), ""}, // NOT takes the next factor only: (NOT 1) = 1
        {"I AND 3", ExprValue(3), ""},       // bitwise on integers
        {"NOT J", ExprValue(-3), ""},
        {"I * J [A]", ExprValue(3.0), ""},           // the value of the last item
        {"3 = 3.0 AND 2 <> 3", ExprValue(true), ""}, // (3 = (3 AND 2)) <> 3
        {"1 <= 1", ExprValue(true), ""},
        {"2 >= 3", ExprValue(false), ""},
        {"1/0", ExprValue(), "Can't calculate 1/0.\r\nDivision by zero."},
        {"0/0", ExprValue(), "Can't calculate 0/0.\r\nDivision by zero."},
        {"'a' * 2", ExprValue(), "Can't calculate a*2.\r\nOperator not applicable.."},
        {"'a' /= 'b'", ExprValue(), "Can't calculate a/=b.\r\nOperator not applicable.."},
        {"S * 'x'", ExprValue(), "Can't calculate 7*x.\r\nOperator not applicable.."},
        {"I - 'x'", ExprValue(), "Can't calculate 7-x.\r\nOperator not applicable.."},
        {"J - [A] * 'x'", ExprValue(), "Can't calculate 3*x.\r\nOperator not applicable.."},
        {"[N] * 'x'", ExprValue(), "Cannot convert null to text"},
        {"-'x'", ExprValue(), "Can't calculate - x.\r\n'x' is not a valid number."},
        {"+", ExprValue(), "List index out of bounds (-1)"},
        {"[Z] + 1", ExprValue(), "Can't find data field Z."},
        {"", ExprValue(), "Expression missing."},
    };
    // The error is always compared, so a success case fails if any message appears; the value is
    // compared only when no error occurred, because a failed evaluation leaves it empty.
    for (const Case& c : cases) {
        const Outcome o = Eval(c.text);
        EXPECT_EQ(o.error, c.error) << c.text;
        if (o.error.empty()) {
            EXPECT_EQ(o.value, c.expected) << c.text;
        }
    }
}

TEST_F(Evaluation, ErrorKinds) {
    expr.SetExpressionUtf8("1/0");
    expr.Prepare();
    // A failing operator surfaces as EExprException.
    EXPECT_THROW(expr.GetValue(), EExprException);
    // An object given no expression fails with a plain runtime_error that is not an
    // EExprException; the order of the catch clauses checks this.
    TdsRPNExpr never;
    try {
        never.GetValue();
        FAIL();
    } catch (const EExprException&) {
        FAIL() << "not an expression error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Expression missing.");
    }
    // A failed evaluation does not spoil the next one.
    expr.SetExpressionUtf8("[A] * 2");
    expr.Prepare();
    // Fields are read at GetValue, not at Prepare. Changing A after Prepare makes the product text
    // times number, which fails; restoring a number makes the same prepared expression give 4 * 2
    // = 8.
    env.fields["A"] = ExprValue(u"x");
    EXPECT_THROW(expr.GetValue(), EExprException);
    env.fields["A"] = ExprValue(4.0);
    EXPECT_EQ(expr.GetValue(), ExprValue(8.0));
}

TEST_F(Evaluation, Variables) {
    // Variable lookup ignores case: i and j find I = 7 and J = 2, giving 7 * 10 + 2 = 72, a real
    // because the literal 10 is a double.
    expr.SetExpressionUtf8("i * 10 + j");
    expr.Prepare();
    EXPECT_EQ(expr.GetValue(), ExprValue(72.0));
    // Values are read on each GetValue: with i = 1.5 the result becomes 1.5 * 10 + 2 = 17.
    expr.Variables().VarByName(u"i").SetValue(ExprValue(1.5));
    EXPECT_EQ(expr.GetValue(), ExprValue(17.0));

    // Assigning copies names and values; a renamed variable is found anew.
    TRPNVariables other;
    other.Add("J", ExprValue(1));
    other.Add("I", ExprValue(2));
    // After the copy, I = 2 and J = 1 give 2 * 10 + 1 = 21; changing other afterwards does not
    // reach the expression.
    expr.SetVariables(other);
    other.Items(0).SetValue(ExprValue(100));
    EXPECT_EQ(expr.GetValue(), ExprValue(21.0));
    expr.Variables().Items(1).SetName(u"K");
    try {
        expr.GetValue();
        FAIL();
    } catch (const EExprException& e) {
        EXPECT_STREQ(e.what(), "Can't find Variable I.");
    }
    // IndexOf also ignores case: k finds K at index 1.
    EXPECT_EQ(expr.Variables().IndexOf(u"k"), 1);
    EXPECT_EQ(expr.Variables().Items(0).DisplayName(), u"J");
    // An item added without a name shows the class name as its display name.
    EXPECT_EQ(expr.Variables().Add().DisplayName(), u"TRPNVariableItem");
    EXPECT_NE(expr.FindVariable(u"K"), nullptr);

    // Real-number arithmetic gives the same values and errors whatever the
    // kinds of the variables at the time; the sign applies to the whole term.
    expr.Variables().Clear();
    expr.Variables().Add("X", ExprValue(6.0));
    expr.Variables().Add("Y", ExprValue(2.0));
    // With X = 6 and Y = 2: -6 / (2 - 1) + 2 * 2 = -6 + 4 = -2.
    expr.SetExpressionUtf8("-X / (Y - 1) + +Y * 2");
    expr.Prepare();
    EXPECT_EQ(expr.GetValue(), ExprValue(-2.0));
    // With Y = 1 the division fails, and the message shows 6, not -6, because the sign is applied
    // after the term.
    expr.Variables().Items(1).SetValue(ExprValue(1.0));
    try {
        expr.GetValue();
        FAIL();
    } catch (const EExprException& e) {
        EXPECT_STREQ(e.what(), "Can't calculate 6/0.\r\nDivision by zero.");
    }
    // With Y as the integer 3: -6 / (3 - 1) + 3 * 2 = -3 + 6 = 3, still a real.
    expr.Variables().Items(1).SetValue(ExprValue(3)); // an integer
    EXPECT_EQ(expr.GetValue(), ExprValue(3.0));
    // FindVariable returns null for an unknown name rather than throwing.
    EXPECT_EQ(expr.FindVariable(u"L"), nullptr);
}

TEST_F(Evaluation, RuntimeVariablesAskTheEnvironment) {
    class Host : public TdsExprEnvironment {
    public:
        void CalcVariable(const std::u16string& name, ExprValue& result) override {
            result = ExprValue(name == u"Price" ? 2.5 : 4.0);
        }
    } host;
    expr.SetEnvironment(&host);
    // The handler declares every unknown name a variable, so Price and Qty are asked of the host:
    // 2.5 * 4.0 = 10.
    expr.SetOnIsVariable([](TdsRPNExpr&, const std::u16string&, bool& value) { value = true; });
    expr.SetExpressionUtf8("Price * Qty");
    expr.Prepare();
    EXPECT_EQ(expr.GetValue(), ExprValue(10.0));

    TdsExprEnvironment base;
    // The plain environment supplies no variable values, so the same name now fails with this
    // message.
    expr.SetEnvironment(&base);
    const Outcome o = Eval("Price");
    EXPECT_EQ(o.error, "Can't find variable Price.");
}

} // namespace
} // namespace ferro
