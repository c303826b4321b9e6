/*
 * Tests the aggregates by preparing an expression and resetting it. Records are fed through field
 * V, with one DoAggregate per record, and then the final value is read. It also checks the
 * failures: no records, a null record, and an environment registered without aggregates.
 */
#include "expr_test_support.h"
#include "shared/expr/functions/expr_functions_aggregate.h"

namespace ferro {
namespace {

class Aggregates : public ExprFixture {
protected:
    // Runs the expression over the records of field V; the last record is
    // current when the result is taken.
    ExprValue Over(const std::string& text, std::initializer_list<ExprValue> records) {
        expr.SetExpressionUtf8(text);
        expr.Prepare();
        EXPECT_TRUE(expr.IsAggregate());
        // Reset comes before the loop because the fixture's expr is reused across calls, so each
        // call to Over starts a fresh run.
        expr.Reset();
        for (const ExprValue& v : records) {
            env.fields["V"] = v;
            expr.DoAggregate();
        }
        return expr.GetValue();
    }
};

TEST_F(Aggregates, Results) {
    const std::initializer_list<ExprValue> values = {ExprValue(1.0), ExprValue(2.0),
                                                     ExprValue(3.5)};
    EXPECT_EQ(Over("SUM([V])", values), ExprValue(6.5));
    // Sum 6.5 over three records.
    EXPECT_EQ(Over("AVERAGE([V])", values), ExprValue(6.5 / 3));
    EXPECT_EQ(Over("COUNT([V])", values), ExprValue(3.0));
    EXPECT_EQ(Over("MAX([V])", {ExprValue(-1.0), ExprValue(-5.0)}), ExprValue(-1.0));
    EXPECT_EQ(Over("MIN([V])", {ExprValue(4.0), ExprValue(9.0), ExprValue(6.0)}), ExprValue(4.0));
    // Aggregates mix with plain arithmetic: 6.5 * 2 + 3 = 16.
    EXPECT_EQ(Over("SUM([V]) * 2 + COUNT([V])", values), ExprValue(16.0));
    // A text that holds a number adds as that number while aggregating.
    EXPECT_EQ(Over("SUM([V])", {ExprValue(u"2.5"), ExprValue(1.0)}), ExprValue(3.5));
    // Reset starts a new run.
    EXPECT_EQ(Over("MAX([V])", {ExprValue(-3.0)}), ExprValue(-3.0));
}

TEST_F(Aggregates, Failures) {
    env.fields["V"] = ExprValue(1.0);
    expr.SetExpressionUtf8("AVERAGE([V])");
    expr.Prepare();
    expr.Reset();
    // Reset with no DoAggregate leaves Count at zero, so AVERAGE fails in Calc. The inner catch
    // checks the message and then rethrows, so EXPECT_THROW still sees the type.
    EXPECT_THROW(
        {
            try {
                expr.GetValue();
            } catch (const EValueError& e) {
                EXPECT_STREQ(e.what(), "Division by zero");
                throw;
            }
        },
        EValueError);
    EXPECT_THROW(Over("SUM([V])", {ExprValue(1.0), ExprValue::Null()}), EValueError);

    // RegisterFunctions with withAggregates false leaves SUM unregistered, so Prepare rejects it
    // as an unknown identifier.
    TdsExprEnvironment plain;
    RegisterFunctions(plain, false);
    expr.SetEnvironment(&plain);
    expr.SetExpressionUtf8("SUM(1)");
    try {
        expr.Prepare();
        FAIL();
    } catch (const EExprException& e) {
        EXPECT_STREQ(e.what(), "Unknown ident >SUM< in expression >SUM(1)<.");
    }
}

} // namespace
} // namespace ferro
