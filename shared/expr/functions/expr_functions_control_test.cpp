/*
 * Tests the control functions through a table of expressions and their expected values or errors.
 * Two focused tests follow: one checks the exception type IF rethrows, the other checks that
 * ISNULL defers to the environment for run-time variables.
 */
#include "expr_test_support.h"
#include "shared/expr/functions/expr_functions_control.h"

namespace ferro {
namespace {

class ControlFunctions : public ExprFixture {};

TEST_F(ControlFunctions, Table) {
    env.fields["A"] = ExprValue(2.0);
    // Each case gives an expression and either its value or, with an empty value, the exact error
    // message.
    const ExprCase cases[] = {
        {"IF(TRUE; 1; 1/0)", ExprValue(1.0)},
        {"IF(FALSE; 1; 1/0)", {}, "Can't calculate 1/0.\r\nDivision by zero."},
        {"IF(1 = 1; 'a'; 'b')", ExprValue(u"a")},
        {"IF([A] > 5; 'big'; 'small')", ExprValue(u"small")},
        {"IF(1; 2; 3)", {}, "Parameter 1 should be of type Boolean. Value of parameter is 1."},
        {"IF(1/0 = 1; 2; 3)", {}, "Can't calculate 1/0.\r\nDivision by zero."},
        {"GUARD(1/0; 5)", ExprValue(5.0)},
        {"GUARD([Missing]; 'none')", ExprValue(u"none")},
        {"GUARD(2; 3)", ExprValue(2.0)},
        {"GUARD(2; 1/0)", {}, "Can't calculate 1/0.\r\nDivision by zero."},
        {"ISNULL([NULL])", ExprValue(false)}, // only run-time variables answer
        {"ISNULL(7)", ExprValue(false)},
    };
    CheckAll(cases);
}

// The EExprException handler comes first, so that a wrapped error is told apart from the plain
// runtime_error that IF rethrows. The message keeps the inner failure's text.
TEST_F(ControlFunctions, IfRaisesThePlainFailureOfItsBranch) {
    try {
        Eval("IF(FALSE; 1; 'a' * 2)");
        FAIL();
    } catch (const EExprException&) {
        FAIL() << "the branch's failure comes back as a plain one";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can't calculate a*2.\r\nOperator not applicable..");
    }
}

TEST_F(ControlFunctions, IsNullAsksTheEnvironmentForRunTimeVariables) {
    class Host : public TdsExprEnvironment {
    public:
        // Only the name Empty is reported null.
        bool IsVariableNull(const std::u16string& name) override { return name == u"Empty"; }
    } host;
    RegisterFunctions(host, false);
    expr.SetEnvironment(&host);
    // Marks every unknown identifier as a run-time variable, so that Empty and Full parse and
    // reach IsVariableNull.
    expr.SetOnIsVariable([](TdsRPNExpr&, const std::u16string&, bool& v) { v = true; });
    EXPECT_EQ(Eval("ISNULL(Empty)"), ExprValue(true));
    EXPECT_EQ(Eval("ISNULL(Full)"), ExprValue(false));
    // A static variable is not null; its item stays unconsumed.
    expr.Variables().Add("Static", ExprValue::Null());
    EXPECT_EQ(Eval("ISNULL(Static)"), ExprValue(false));
}

} // namespace
} // namespace ferro
