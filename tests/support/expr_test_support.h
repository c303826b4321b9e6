#pragma once

#include "test_support.h"

// Test helpers for the expression engine: an environment with all built-in
// functions, a fixed clock and data fields from a table.

#include "shared/expr/functions/expr_functions.h"
#include "shared/text/unicode_text.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace ferro {

inline void PrintTo(const ExprValue& v, std::ostream* os) {
    *os << DescribeValue(v);
}

class TestEnvironment : public TdsExprEnvironment {
public:
    void CalcDataField(const std::u16string& name, ExprValue& result) override {
        const auto it = fields.find(Utf16ToUtf8(name));
        if (it == fields.end())
            TdsExprEnvironment::CalcDataField(name, result);
        else
            result = it->second;
    }
    std::map<std::string, ExprValue> fields;
};

// One row of a table of cases: the expression, and either the value or the
// exact error text.
struct ExprCase {
    const char* text;
    ExprValue expected;
    const char* error = "";
};

class ExprFixture : public ::testing::Test {
protected:
    // 2024-03-13 14:30:15, a Wednesday.
    ExprFixture() : clock_(EncodeDateTime(2024, 3, 13, 14, 30, 15)) {
        RegisterFunctions(env, true);
        env.SetClock(clock_);
        env.fields["NULL"] = ExprValue::Null();
        expr.SetEnvironment(&env);
    }
    void SetToday(TDateTime local) { clock_ = TestClock(local); }
    // The value, or throws what the expression throws.
    ExprValue Eval(const std::string& text) {
        expr.SetExpressionUtf8(text);
        expr.Prepare();
        return expr.GetValue();
    }
    void Check(const ExprCase& c) {
        try {
            const ExprValue v = Eval(c.text);
            EXPECT_STREQ("", c.error) << c.text << " gave " << DescribeValue(v);
            if (*c.error == '\0') {
                EXPECT_EQ(v, c.expected) << c.text;
            }
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.error) << c.text;
        }
    }
    template <std::size_t N>
    void CheckAll(const ExprCase (&cases)[N]) {
        for (const ExprCase& c : cases)
            Check(c);
    }

    TestClock clock_;
    TestEnvironment env;
    TdsRPNExpr expr;
};

inline ExprValue Date(int y, int m, int d, int h = 0, int n = 0, int s = 0) {
    return ExprValue::FromDateTime(EncodeDateTime(y, m, d, h, n, s));
}

} // namespace ferro
