// libFuzzer target for the expression engine: any input is an expression
// (UTF-8) that is compiled and, when it compiles, evaluated against an
// environment with every built-in function, a fixed clock and a few data
// fields. Parse and evaluation errors are exceptions and fine; anything the
// sanitizers see, or an exception of another kind, is a finding.

#include "shared/expr/functions/expr_functions.h"
#include "shared/text/unicode_text.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

using namespace ferro;

namespace {

class FixedClock final : public Clock {
public:
    std::chrono::system_clock::time_point Now() const override {
        // 2024-03-13 14:30:15 UTC.
        return std::chrono::system_clock::time_point(std::chrono::seconds(1710340215));
    }
};

class Fields final : public TdsExprEnvironment {
public:
    void CalcDataField(const std::u16string& name, ExprValue& result) override {
        if (name == u"N")
            result = ExprValue(12.5);
        else if (name == u"S")
            result = ExprValue::FromUtf8("text;with;fields");
        else if (name == u"D")
            result = ExprValue::FromDateTime(45364.6043);
        else if (name == u"Z")
            result = ExprValue::Null();
        else
            TdsExprEnvironment::CalcDataField(name, result);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FixedClock clock;
    static Fields* const environment = [] {
        auto* env = new Fields;
        RegisterFunctions(*env, true);
        env->SetClock(clock);
        return env;
    }();
    environment->RandomEngine().seed(1);

    TdsRPNExpr expr;
    expr.SetEnvironment(environment);
    try {
        expr.SetExpressionUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
        expr.Prepare();
        for (const auto& item : expr.RPNList())
            (void)item->GetString();
        ExprValue value;
        if (expr.IsAggregate()) {
            expr.Reset();
            expr.DoAggregate();
            expr.DoAggregate();
        }
        expr.GetValue(value);
        (void)DescribeValue(value);
    } catch (const std::exception&) {
    }
    return 0;
}
