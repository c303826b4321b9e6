// Evaluation speed of a compiled expression against muparser: the same
// arithmetic expression of 30 operators over 5 variables, compiled once and
// evaluated many times by both, with the variables changing between runs.

#include "shared/expr/expr_environment.h"
#include "shared/expr/functions/expr_functions.h"

#include <chrono>
#include <cstdio>
#include <muParser.h>
#include <string>

namespace {

const char* const kExpression =
    "(a + b) * c - d / e + a * 2 - b * 3 + c / 4 - d * 5 + e - (a - b) * (c + d) / (e + 1) + "
    "a * b - c * d + e / 2 + b * c - d * (e - a)";

// Counts each +, - , * and / character of the text, the operator count printed beside the
// expression.
int CountOperators(const std::string& text) {
    int n = 0;
    for (char c : text)
        n += (c == '+' || c == '-' || c == '*' || c == '/') ? 1 : 0;
    return n;
}

template <class F>
double NanosecondsPerRun(long runs, F&& run) {
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < runs; ++i)
        run(i);
    const std::chrono::duration<double, std::nano> elapsed =
        std::chrono::steady_clock::now() - start;
    return elapsed.count() / static_cast<double>(runs);
}

} // namespace

int main() {
    constexpr long kRuns = 2000000;
    const char* names[5] = {"a", "b", "c", "d", "e"};
    const double start[5] = {1.5, 2.25, 3.0, 4.75, 5.5};

    ferro::TdsExprEnvironment env;
    ferro::RegisterFunctions(env, false);
    ferro::TdsRPNExpr expr;
    expr.SetEnvironment(&env);
    for (int k = 0; k < 5; ++k)
        expr.Variables().Add(names[k], ferro::ExprValue(start[k]));
    expr.SetExpressionUtf8(kExpression);
    expr.Prepare();

    double vars[5];
    for (int k = 0; k < 5; ++k)
        vars[k] = start[k];
    // muparser reads each variable through the address given to DefineVar, so writing vars[0]
    // changes what Eval sees without redefining anything.
    mu::Parser parser;
    for (int k = 0; k < 5; ++k)
        parser.DefineVar(names[k], &vars[k]);
    parser.SetExpr(kExpression);

    double oursSum = 0;
    double theirsSum = 0;
    ferro::ExprValue result;
    auto ours = [&](long i) {
        // Items(0) is the variable added first, a; i & 15 cycles it over 16 values, e.g. run 18
        // gives 18 & 15 = 2 and a = 3.5, the same value theirs writes.
        expr.Variables().Items(0).SetValue(
            ferro::ExprValue(start[0] + static_cast<double>(i & 15)));
        expr.GetValue(result);
        oursSum += result.RawDouble();
    };
    auto theirs = [&](long i) {
        vars[0] = start[0] + static_cast<double>(i & 15);
        theirsSum += parser.Eval();
    };
    ours(0); // warm up both, and compile muparser's byte code
    theirs(0);
    // The warm-up results are dropped; exact equality later needs both engines to give
    // bit-identical results for the same sequence of a values.
    oursSum = theirsSum = 0;
    const double oursNs = NanosecondsPerRun(kRuns, ours);
    const double theirsNs = NanosecondsPerRun(kRuns, theirs);

    std::printf("expression: %s (%d operators, 5 variables)\n", kExpression,
                CountOperators(kExpression));
    std::printf("results agree: %s\n", oursSum == theirsSum ? "yes" : "NO");
    std::printf("ferro expression engine: %8.1f ns per evaluation, %10.0f per second\n", oursNs,
                1e9 / oursNs);
    std::printf("muparser:                %8.1f ns per evaluation, %10.0f per second\n", theirsNs,
                1e9 / theirsNs);
    std::printf("ratio (ours / muparser time): %.2f (goal: at most 3)\n", oursNs / theirsNs);
    // Exits with 1 when the sums differ, whatever the timings.
    return oursSum == theirsSum ? 0 : 1;
}
