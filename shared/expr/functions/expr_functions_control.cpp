/*
 * Implements GUARD, IF and ISNULL by overriding EvaluateParam, the hook that evaluates one
 * argument, so that a failing argument can be caught and remembered instead of aborting the whole
 * expression. State written there (failed_, FError, the two Branch records, FIsNull) is read later
 * in Calc. Every argument's EvaluateParam must therefore run before Calc. Success clears that
 * state, so a reused instance does not carry an earlier failure forward.
 */
#include "shared/expr/functions/expr_functions_control.h"

namespace ferro {

namespace {

// GUARD(a; b): b when a fails. Only a is guarded; b is evaluated first.
class TGuardFunction final : public TRPNFunction {
public:
    using TRPNFunction::TRPNFunction;
    void EvaluateParam(std::size_t index) override {
        // A failure in the second argument is not caught, so GUARD(2; 1/0) still raises.
        if (index != 0) {
            TRPNFunction::EvaluateParam(index);
            return;
        }
        try {
            TRPNFunction::EvaluateParam(index);
            // Both are cleared on success so that a failure from an earlier evaluation of this
            // instance cannot select the fallback.
            failed_ = false;
            FError.clear();
        } catch (const std::exception& e) {
            failed_ = true;
            FError = e.what();
        }
    }
    // When the first argument failed, Params[0] is not used and the second argument is returned.
    void Calc(ExprValue& result) override { result = failed_ ? Params[1] : Params[0]; }

    // Message of the first argument's last failure; it is empty after a successful evaluation.
    std::string FError;

private:
    bool failed_ = false;
};

// IF(c; a; b): both branches are evaluated, guarded; the failure of the
// chosen one is raised again.
class TIfFunction final : public TRPNFunction {
public:
    using TRPNFunction::TRPNFunction;
    void EvaluateParam(std::size_t index) override {
        // The condition is not guarded: IF(1/0 = 1; 2; 3) raises straight away.
        if (index == 0) {
            TRPNFunction::EvaluateParam(index);
            return;
        }
        Branch& branch = index == 1 ? first_ : second_;
        try {
            TRPNFunction::EvaluateParam(index);
            // Success resets the record, clearing any failure kept from a previous evaluation.
            branch = Branch{};
        } catch (const std::exception& e) {
            branch = Branch{true, e.what()};
        }
    }
    void Calc(ExprValue& result) override {
        const bool condition = Params[0].RawBoolean();
        const Branch& branch = condition ? first_ : second_;
        if (branch.failed)
            throw std::runtime_error(branch.error);
        result = Params[condition ? 1 : 2];
    }

private:
    // What EvaluateParam learned about one branch: whether it threw, and its message.
    struct Branch {
        bool failed = false;
        std::string error;
    };
    Branch first_;
    Branch second_;
};

// ISNULL(x): asks the item instead of evaluating it; only a run-time
// variable answers (and steps past itself).
class TIsNullFunction final : public TRPNFunction {
public:
    using TRPNFunction::TRPNFunction;
    // The argument is never evaluated; the item at the owner's position answers IsNull for itself.
    void EvaluateParam(std::size_t) override { FIsNull = Owner->ItemAtPosition().IsNull(); }
    void Calc(ExprValue& result) override { result = ExprValue(FIsNull); }

    // Set by EvaluateParam and returned by Calc.
    bool FIsNull = false;
};

// Each descriptor pairs a name and group with the argument string, the argument help, the
// description and the factory.
const TRPNFunctionClass TGuardFunctionClass{
    "GUARD",
    "System",
    "AA",
    "default value; error value",
    "Returns the first value if it evaluates without errors otherwise returns the second value.",
    &CreateFunction<TGuardFunction>};
const TRPNFunctionClass TIfFunctionClass{
    "IF",
    "Logical",
    "BAA",
    "logicaltest; value if true; value if false",
    "Returns one value if a condition you specify evaluates to TRUE and another value if it "
    "evaluates to FALSE.",
    &CreateFunction<TIfFunction>};
const TRPNFunctionClass TIsNullFunctionClass{"ISNULL",
                                             "Logical",
                                             "A",
                                             "parameter",
                                             "Check if parameter is null.",
                                             &CreateFunction<TIsNullFunction>};

} // namespace

// Built once on first call and shared by every caller.
const std::vector<const TRPNFunctionClass*>& ControlFunctionClasses() {
    static const std::vector<const TRPNFunctionClass*> classes{
        &TGuardFunctionClass, &TIfFunctionClass, &TIsNullFunctionClass};
    return classes;
}

} // namespace ferro
