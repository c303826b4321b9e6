/*
 * Tests the function registry, the parameter checks and aggregate evaluation. The function classes
 * use DescribeParams as Calc, so each result lists the kind and value of every argument. The
 * Fields environment serves one data field V whose value the test sets. TTotal sums its argument
 * once per DoAggregate call.
 */
#include "shared/expr/expr_environment.h"
#include "shared/text/unicode_text.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

// Stand-in functions: each answers the kinds of its arguments as text.
void DescribeParams(TRPNFunction& self, ExprValue& result) {
    // Each parameter adds its description and ";", so two arguments give, for example,
    // "Boolean(True);Double(1);".
    std::string out;
    for (const ExprValue& p : self.Params)
        out += DescribeValue(p) + ";";
    result = ExprValue::FromUtf8(out);
}

// There is one parameter for each letter B, D, N, S, A and V in that order, so the parameter
// numbers in the error messages below match these positions.
const TRPNFunctionClass kTyped{
    "TYPED", "Test", "BDNSAV", "", "", &CreateFunction<TRPNFunction>, &DescribeParams};
// This has the same name as kTyped in lower case and is registered after it, to show that the
// first class stays.
const TRPNFunctionClass kOther{"typed",        "Other", "", "", "", &CreateFunction<TRPNFunction>,
                               &DescribeParams};
const TRPNFunctionClass kAbs{"ABS",          "Test", "N", "", "", &CreateFunction<TRPNFunction>,
                             &DescribeParams};

// An aggregate that sums its argument.
class TTotal final : public TAggregateFunction {
public:
    using TAggregateFunction::TAggregateFunction;
    // The base Aggregate steps back past the item and counts the record. The argument is then read
    // from the position before the item and added to Value.
    void Aggregate() override {
        TAggregateFunction::Aggregate();
        ExprValue v;
        Owner->ValueAtPosition(v);
        Value += v.ToDouble(Settings());
    }
};
// No Calc procedure is given: TAggregateFunction::Calc returns the sum held in Value.
const TRPNFunctionClass kTotal{"TOTAL", "Test", "N", "", "", &CreateFunction<TTotal>, nullptr};

// Only field V is known; any other name goes to the base, which throws.
class Fields : public TdsExprEnvironment {
public:
    void CalcDataField(const std::u16string& name, ExprValue& result) override {
        if (name == u"V")
            result = value;
        else
            TdsExprEnvironment::CalcDataField(name, result);
    }
    ExprValue value;
};

TEST(ExprEnvironment, Registry) {
    TdsExprEnvironment env;
    env.RegisterFunction(kTyped);
    env.RegisterFunction(kAbs);
    env.RegisterFunction(kOther); // same name in another case: the first stays
    ASSERT_EQ(env.FunctionList().size(), 2u);
    // The list is sorted without regard to case, so ABS comes before TYPED.
    EXPECT_EQ(env.FunctionList()[0].Name, "ABS");
    EXPECT_EQ(env.FunctionList()[1].Item->CClass, &kTyped);
    EXPECT_EQ(env.GetDescription(), "dsExpr");

    TdsRPNExpr expr;
    for (const char16_t* name : {u"ABS", u"abs", u"Abs"}) {
        auto f = env.FindFunction(expr, name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(&f->Class(), &kAbs);
        EXPECT_EQ(f->ObjectType(), TRPNObjectType::otFunction);
        EXPECT_EQ(f->Params.size(), 1u);
        // A new instance has one Params slot per ParamTypes letter, and every slot stays empty
        // until evaluation.
        EXPECT_TRUE(f->Params[0].IsEmpty());
    }
    EXPECT_EQ(env.FindFunction(expr, u"ABSX"), nullptr);
    // A non-ASCII first letter is rejected even though the rest of the name matches.
    EXPECT_EQ(env.FindFunction(expr, u"\u00c4BS"), nullptr);
}

TEST(ExprEnvironment, ParameterChecks) {
    Fields env;
    env.RegisterFunction(kTyped);
    TdsRPNExpr expr;
    expr.SetEnvironment(&env);
    // eval returns the value as text. If Prepare or GetValue throws, it returns the exception
    // message instead, so every case compares one string.
    auto eval = [&](const std::string& text) {
        expr.SetExpressionUtf8(text);
        try {
            expr.Prepare();
            return expr.GetValue().ToUtf8(env.Settings());
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    };
    // The second case shows that N accepts a DateTime, that an empty [V] becomes "" for S but
    // stays Empty for A, and that the last case fails N with an empty value shown as blank text.
    struct Case {
        const char* text;
        const char* result;
    } cases[] = {
        {"TYPED(TRUE; 1; 2; 'x'; 'a'; [V])",
         "Boolean(True);Double(1);Double(2);String(\"x\");String(\"a\");Empty;"},
        {"TYPED(TRUE; \"2024-01-01\"; \"2024-01-01\"; [V]; [V]; 1)",
         "Boolean(True);DateTime(2024-01-01 00:00:00.000);DateTime(2024-01-01 00:00:00.000);"
         "String(\"\");Empty;Double(1);"},
        {"TYPED(1; 1; 1; 'x'; 1; 1)",
         "Parameter 1 should be of type Boolean. Value of parameter is 1."},
        {"TYPED(TRUE; 'x'; 1; 'x'; 1; 1)",
         "Parameter 2 should be of type DateTime. Value of parameter is x."},
        {"TYPED(TRUE; 1; TRUE; 'x'; 1; 1)",
         "Parameter 3 should be of type Number. Value of parameter is True."},
        {"TYPED(TRUE; 1; 1; 2; 1; 1)",
         "Parameter 4 should be of type String. Value of parameter is 2."},
        {"TYPED(TRUE; 1; [V]; 'x'; 1; 1)",
         "Parameter 3 should be of type Number. Value of parameter is ."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.text), c.result) << c.text;
    // A null B, D or N argument has no text: the conversion error instead.
    env.value = ExprValue::Null();
    EXPECT_EQ(eval("TYPED(TRUE; 1; [V]; 'x'; 1; 1)"), "Cannot convert null to text");
    // A null S argument still becomes the empty string and passes.
    EXPECT_EQ(eval("TYPED(TRUE; 1; 1; [V]; 1; 1)"),
              "Boolean(True);Double(1);Double(1);String(\"\");Double(1);Double(1);");
    EXPECT_EQ(eval("[W]"), "Can't find data field W.");
    // Five arguments for six parameters: the parser wants ";" where ")" stands. Position 25 is the
    // number of characters read, with the ")" included.
    EXPECT_EQ(eval("TYPED(TRUE; 1; 1; 'x'; 1)"),
              "Token >;< expected but >)< found in expression >TYPED(TRUE; 1; 1; 'x'; 1)< at "
              "position 25.");
}

TEST(ExprEnvironment, Aggregates) {
    Fields env;
    env.RegisterFunction(kTotal);
    TdsRPNExpr expr;
    expr.SetEnvironment(&env);
    expr.SetExpressionUtf8("TOTAL([V]) * 2");
    expr.Prepare();
    // True because the postfix list contains an aggregate function item.
    EXPECT_TRUE(expr.IsAggregate());
    // Reset before the records sets Value and Count to zero.
    expr.Reset();
    for (double v : {1.0, 2.0, 3.5}) {
        env.value = ExprValue(v);
        expr.DoAggregate();
    }
    // The three DoAggregate calls sum 1 + 2 + 3.5 = 6.5 into the aggregate, and GetValue then
    // computes 6.5 * 2 = 13.
    EXPECT_EQ(expr.GetValue(), ExprValue(13.0));
    // In postfix order the items are [V] TOTAL 2 *, so the function is item 1.
    auto& total = static_cast<TTotal&>(*expr.RPNList()[1]);
    EXPECT_EQ(total.Count, 3);
    expr.Reset();
    // After Reset the aggregate holds 0, so GetValue gives 0 * 2 = 0.
    EXPECT_EQ(expr.GetValue(), ExprValue(0.0));

    expr.SetExpressionUtf8("[V] * 2");
    expr.Prepare();
    EXPECT_FALSE(expr.IsAggregate()); // only function items count
}

} // namespace
} // namespace ferro
