/*
 * Implements the five aggregates as subclasses of TAggregateFunction. Each overrides Aggregate to
 * fold the current record's argument into the inherited double Value. The base step always runs
 * first, so that Count already includes the record; MAX and MIN test Count == 1 to spot the first
 * record, and AVERAGE divides by Count. AVERAGE keeps SUM's accumulation and changes only Calc.
 * AggregateFunctionClasses hands out a static list of the class descriptors.
 */
#include "shared/expr/functions/expr_functions_aggregate.h"

namespace ferro {

namespace {

// The argument of the current record, after the base step.
ExprValue Argument(TAggregateFunction& f) {
    ExprValue v;
    // Fills v from the owning expression at its current position; it is only called once the base
    // Aggregate step has run for the record.
    f.Owner->ValueAtPosition(v);
    return v;
}

class TSumFunction : public TAggregateFunction {
public:
    using TAggregateFunction::TAggregateFunction;
    void Aggregate() override {
        // The base step comes first. The running double is wrapped back into an ExprValue so that
        // ValueAdd can apply the value type's rules, and the sum is narrowed to a double again. A
        // record holding null makes this step raise EValueError.
        TAggregateFunction::Aggregate();
        // The value type's addition: a text that holds a number adds as one.
        Value = ValueAdd(ExprValue(Value), Argument(*this), Settings()).ToDouble(Settings());
    }
};

class TCountFunction final : public TAggregateFunction {
public:
    using TAggregateFunction::TAggregateFunction;
    void Aggregate() override {
        TAggregateFunction::Aggregate();
        // COUNT never reads the argument; it adds one for each record the base step accepts.
        Value += 1;
    }
};

class TMaxFunction final : public TAggregateFunction {
public:
    using TAggregateFunction::TAggregateFunction;
    void Aggregate() override {
        TAggregateFunction::Aggregate();
        const double v = Argument(*this).ToDouble(Settings());
        // The first record seeds Value whatever it held before, so inputs that are all negative
        // still work: for -1 then -5, Value becomes -1 and -5 is not greater.
        if (Count == 1 || v > Value)
            Value = v;
    }
};

class TMinFunction final : public TAggregateFunction {
public:
    using TAggregateFunction::TAggregateFunction;
    void Aggregate() override {
        TAggregateFunction::Aggregate();
        const double v = Argument(*this).ToDouble(Settings());
        // Mirrors MAX: the first record seeds Value, and later records replace it only when
        // smaller.
        if (Count == 1 || v < Value)
            Value = v;
    }
};

// Inherits SUM's Aggregate unchanged; only the result differs. For records 1, 2 and 3.5, Value is
// 6.5 and Count is 3, so Calc yields 6.5 / 3.
class TAverageFunction final : public TSumFunction {
public:
    using TSumFunction::TSumFunction;
    void Calc(ExprValue& result) override {
        // Count is zero after Reset when no record has been aggregated, so the result is an error
        // rather than NaN.
        if (Count == 0)
            throw EValueError("Division by zero");
        result = ExprValue(Value / Count);
    }
};

// Each descriptor pairs a name and group with the argument string, the help text and the factory
// for the class that implements it.
const TRPNFunctionClass TSumFunctionClass{
    "SUM", "Math", "N", "", "Returns the sum of all given values", &CreateFunction<TSumFunction>};
const TRPNFunctionClass TCountFunctionClass{
    "COUNT", "Math", "N", "", "Counts given values", &CreateFunction<TCountFunction>};
const TRPNFunctionClass TMaxFunctionClass{"MAX",
                                          "Math",
                                          "N",
                                          "",
                                          "Returns max value of all the given values.",
                                          &CreateFunction<TMaxFunction>};
const TRPNFunctionClass TMinFunctionClass{"MIN",
                                          "Math",
                                          "N",
                                          "",
                                          "Returns min value of all the given values.",
                                          &CreateFunction<TMinFunction>};
const TRPNFunctionClass TAverageFunctionClass{"AVERAGE",
                                              "Math",
                                              "N",
                                              "",
                                              "Returns average of all the given values.",
                                              &CreateFunction<TAverageFunction>};

} // namespace

// Built once on first call; the order is SUM, MAX, MIN, AVERAGE, COUNT.
const std::vector<const TRPNFunctionClass*>& AggregateFunctionClasses() {
    static const std::vector<const TRPNFunctionClass*> classes{
        &TSumFunctionClass, &TMaxFunctionClass, &TMinFunctionClass, &TAverageFunctionClass,
        &TCountFunctionClass};
    return classes;
}

} // namespace ferro
