#pragma once

#include "shared/expr/expr_rpn.h"
#include "shared/text/date_format.h"
#include "shared/text/date_time.h"

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

class TRPNFunction;

// A function class: what the registry and the parser ask without an
// instance, and how to make one. ParamTypes holds one letter per parameter:
// B Boolean, D double or date-time, N any number, S string (null and empty
// become the empty string), A and V anything.
struct TRPNFunctionClass {
    using Factory = std::unique_ptr<TRPNFunction> (*)(TdsRPNExpr& owner,
                                                      const TRPNFunctionClass& cls);
    // For the functions that only compute: the result from Params.
    using CalcProc = void (*)(TRPNFunction& self, ExprValue& result);

    std::string_view FunctionName;
    std::string_view Group;
    std::string_view ParamTypes;
    std::string_view ParamNames; // separated by "; "
    std::string_view Description;
    Factory Create = nullptr;
    CalcProc Calc = nullptr;
};

// A function call in an expression.
class TRPNFunction : public TRPNObject {
public:
    TRPNFunction(TdsRPNExpr& owner, const TRPNFunctionClass& cls)
        : TRPNObject(owner, TRPNObjectType::otFunction), Params(cls.ParamTypes.size()),
          class_(&cls) {}

    const TRPNFunctionClass& Class() const { return *class_; }

    std::u16string GetString() const override { return FunctionStr; }
    // Steps back past the item, evaluates the arguments from the last to the
    // first, checks them, then Calc.
    void GetValue(ExprValue& result) override;
    virtual void EvaluateParam(std::size_t index);
    virtual void Calc(ExprValue& result);
    virtual void Aggregate() {}
    virtual void Reset() {}
    virtual void CheckParams();

    // Shortcuts for Calc.
    const FormatSettings& Settings() const { return Owner->Settings(); }
    TdsExprEnvironment& Environment() const;

    std::vector<ExprValue> Params;
    std::u16string FunctionStr; // the name as written, in upper case

private:
    const TRPNFunctionClass* class_;
};

// Base of the aggregates: DoAggregate calls Aggregate once per record.
class TAggregateFunction : public TRPNFunction {
public:
    using TRPNFunction::TRPNFunction;
    bool IsAggregate() const override { return true; }
    void Calc(ExprValue& result) override { result = ExprValue(Value); }
    void Aggregate() override {
        Owner->StepBack();
        ++Count;
    }
    void Reset() override {
        Value = 0;
        Count = 0;
    }

    double Value = 0;
    std::int32_t Count = 0;
};

template <class T>
std::unique_ptr<TRPNFunction> CreateFunction(TdsRPNExpr& owner, const TRPNFunctionClass& cls) {
    return std::make_unique<T>(owner, cls);
}

struct TRPNFunctionItem {
    const TRPNFunctionClass* CClass = nullptr;
};

// What an expression reaches outside itself: the registry of functions by
// name, the values of data fields and run-time variables, the regional
// settings, the clock and the random source of its functions.
class TdsExprEnvironment {
public:
    struct Entry {
        std::string Name;
        std::unique_ptr<TRPNFunctionItem> Item;
    };

    TdsExprEnvironment();
    virtual ~TdsExprEnvironment();
    TdsExprEnvironment(const TdsExprEnvironment&) = delete;
    TdsExprEnvironment& operator=(const TdsExprEnvironment&) = delete;

    // Sorted by name without regard to case.
    const std::vector<Entry>& FunctionList() const { return functions_; }
    // A name already registered keeps its first class. The class must
    // outlive the environment.
    void RegisterFunction(const TRPNFunctionClass& cls);
    // A new instance of the class registered under the name (any case), or
    // nothing.
    std::unique_ptr<TRPNFunction> FindFunction(TdsRPNExpr& expr, std::u16string_view token) const;
    std::string GetDescription() const { return "dsExpr"; }

    virtual void CalcDataField(const std::u16string& fieldName, ExprValue& result);
    virtual void CalcVariable(const std::u16string& variableName, ExprValue& result);
    virtual bool IsVariableNull(const std::u16string& variableName);

    const FormatSettings& Settings() const { return settings_; }
    void SetSettings(const FormatSettings& settings) { settings_ = settings; }
    // The clock is not owned and must outlive the environment.
    const Clock& GetClock() const { return *clock_; }
    void SetClock(const Clock& clock) { clock_ = &clock; }
    // Seeded once from the system's random source.
    std::mt19937& RandomEngine() { return random_; }

private:
    std::vector<Entry> functions_;
    FormatSettings settings_;
    const Clock* clock_;
    std::mt19937 random_;
};

} // namespace ferro
