/*
 * Implements the math functions of the expression language as calculation routines. Each routine
 * reads its already evaluated parameters from the TRPNFunction it is given and writes one result
 * value. Numeric conversion goes through the function's settings, and range checks throw
 * EValueError where a plain cast would overflow. Each routine is paired with its name and metadata
 * in a constant TRPNFunctionClass, and MathFunctionClasses returns pointers to all nine classes.
 */
#include "shared/expr/functions/expr_functions_math.h"

#include <cmath>
#include <limits>

namespace ferro {

namespace {

using Fn = TRPNFunction;

// Converts parameter i to a double, with the function's settings governing the conversion.
double Num(Fn& f, std::size_t i) {
    return f.Params[i].ToDouble(f.Settings());
}

// Writing the range test as a negation also rejects NaN, which fails every ordered comparison.
// Without this test, the cast below would be undefined for values such as FLOOR(30000000000).
std::int32_t ToInt32Checked(double v) {
    if (!(v >= std::numeric_limits<std::int32_t>::min() &&
          v <= std::numeric_limits<std::int32_t>::max()))
        throw EValueError("Value out of the 32-bit integer range");
    return static_cast<std::int32_t>(v);
}

void CalcAbs(Fn& f, ExprValue& r) {
    r = ExprValue(std::fabs(Num(f, 0)));
}

void CalcDiv(Fn& f, ExprValue& r) {
    r = ValueIntDivide(f.Params[0], f.Params[1], f.Settings());
}

void CalcMod(Fn& f, ExprValue& r) {
    r = ValueModulus(f.Params[0], f.Params[1], f.Settings());
}

// Whether a value counts as a half depends on its binary value after the
// multiplication.
void CalcRound(Fn& f, ExprValue& r) {
    // Example: 0.125 * 100 is exactly 12.5, and nearbyint takes it to the even 12 in the default
    // rounding mode, giving 0.12. With 0.375 the product is 37.5, which goes to 38 and gives 0.38.
    const double hundreds =
        ValueMultiply(f.Params[0], ExprValue(100), f.Settings()).ToDouble(f.Settings());
    r = ExprValue(std::nearbyint(hundreds) / 100);
}

void CalcCeil(Fn& f, ExprValue& r) {
    r = ExprValue(ToInt32Checked(std::ceil(Num(f, 0))));
}

void CalcFloor(Fn& f, ExprValue& r) {
    r = ExprValue(ToInt32Checked(std::floor(Num(f, 0))));
}

void CalcTrunc(Fn& f, ExprValue& r) {
    const double t = std::trunc(Num(f, 0));
    // The bounds are -2^63, inclusive, and 2^63, exclusive. Both are exact doubles, so every
    // accepted value fits an int64_t, and NaN fails both tests.
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
        throw EValueError("Value out of the integer range");
    r = ExprValue(static_cast<std::int64_t>(t));
}

// Rounds to the digit 10^d (d = -2: hundredths, d = 3: thousands).
void CalcRoundTo(Fn& f, ExprValue& r) {
    const double x = Num(f, 0);
    const std::int32_t d = f.Params[1].ToInt32(f.Settings());
    if (d < -20 || d > 20)
        throw EValueError("Digit " + std::to_string(d) + " is not between -20 and 20");
    // Example: ROUNDTO(1234.5678; -2) uses factor 100, so 123456.78 rounds to 123457 and dividing
    // back gives 1234.57. With d = 2 the value is divided first, so 12.345678 rounds to 12 and
    // multiplying by 100 gives 1200.
    const double factor = std::pow(10.0, std::abs(d));
    // Multiplying and dividing by the exact power keeps results such as
    // 1234.57 free of representation noise.
    if (d < 0)
        r = ExprValue(std::nearbyint(x * factor) / factor);
    else
        r = ExprValue(std::nearbyint(x / factor) * factor);
}

// Uniform in 0 to n - 1 from the environment's generator; 0 when n <= 0.
void CalcRandom(Fn& f, ExprValue& r) {
    // Only the low 32 bits of the integer are kept and read as a signed count. So 4294967306 acts
    // as 10, and 4294967295 becomes -1, which gives 0.
    const auto n = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(f.Params[0].ToInt64(f.Settings()) & 0xFFFFFFFF));
    if (n <= 0) {
        r = ExprValue(0);
        return;
    }
    // Because n is positive here, the upper bound n - 1 is at least 0. The engine is fetched from
    // the environment on every call.
    std::uniform_int_distribution<std::int32_t> draw(0, n - 1);
    r = ExprValue(draw(f.Environment().RandomEngine()));
}

// A single creation function serves every class in the file, because each function is a plain
// TRPNFunction. The classes differ only in their metadata and their calculation routine.
constexpr auto kCreate = &CreateFunction<TRPNFunction>;
constexpr const char* kGroup = "Math";

// The third field has one letter per parameter, in the order the routine reads them: ABS reads one
// number, while DIV, MOD and ROUNDTO read two.
const TRPNFunctionClass TAbsFunctionClass{
    "ABS", kGroup, "N", "", "Returns absolute value for the given number.", kCreate, &CalcAbs};
const TRPNFunctionClass TDivFunctionClass{
    "DIV",
    kGroup,
    "NN",
    "dividend; divisor",
    "Returns the whole number result of dividing the dividend by the divisor.",
    kCreate,
    &CalcDiv};
const TRPNFunctionClass TModFunctionClass{
    "MOD",
    kGroup,
    "NN",
    "dividend; divisor",
    "Returns the remainder from dividing the dividend by the divisor.",
    kCreate,
    &CalcMod};
const TRPNFunctionClass TRoundFunctionClass{
    "ROUND", kGroup, "N", "", "Round given number to two decimal places.", kCreate, &CalcRound};
const TRPNFunctionClass TCeilFunctionClass{
    "CEIL", kGroup, "N", "", "Rounds variables up toward positive infinity.", kCreate, &CalcCeil};
const TRPNFunctionClass TFloorFunctionClass{
    "FLOOR", kGroup, "N", "", "Rounds variables toward negative infinity.", kCreate, &CalcFloor};
const TRPNFunctionClass TTruncFunctionClass{
    "TRUNC", kGroup, "N", "", "Return integer part of the number.", kCreate, &CalcTrunc};
const TRPNFunctionClass TRoundToFunctionClass{
    "ROUNDTO",
    kGroup,
    "NN",
    "",
    "Rounds a floating-point value to a specified digit or power of ten using \"Banker's "
    "rounding\".",
    kCreate,
    &CalcRoundTo};
const TRPNFunctionClass TRandomFunctionClass{
    "RANDOM", kGroup,     "N", "", "Returns random number in the range from 0 to the given number.",
    kCreate,  &CalcRandom};

} // namespace

// The vector is a function-local static, so it is built on the first call, and the language
// guarantees a single initialisation even with concurrent first calls. It points at the
// namespace-scope constants above, which live for the whole program.
const std::vector<const TRPNFunctionClass*>& MathFunctionClasses() {
    static const std::vector<const TRPNFunctionClass*> classes{
        &TAbsFunctionClass,   &TDivFunctionClass,     &TModFunctionClass,
        &TRoundFunctionClass, &TCeilFunctionClass,    &TFloorFunctionClass,
        &TTruncFunctionClass, &TRoundToFunctionClass, &TRandomFunctionClass};
    return classes;
}

} // namespace ferro
