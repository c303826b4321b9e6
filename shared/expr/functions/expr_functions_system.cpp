/*
 * Implements the two functions of the System group and hands out their class records. Each record
 * pairs its name, group, parameter types, parameter names and description with the shared
 * TRPNFunction factory and a routine that reads the first parameter's raw string and writes the
 * result.
 */
#include "shared/expr/functions/expr_functions_system.h"

#include "shared/text/unicode_text.h"

#include <cstdlib>

namespace ferro {

namespace {

using Fn = TRPNFunction;

// Modulo 10 with the weights 3 (the last digit), 1, 3, 1, ...
void CalcCheckDigit(Fn& f, ExprValue& r) {
    const std::u16string& s = f.Params[0].RawString();
    int sum = 0;
    int weight = 3;
    // Walks from the last character to the first, so the weight 3 falls on the rightmost digit:
    // for "123" the sum is 3*3 + 2*1 + 1*3 = 14.
    for (std::size_t i = s.size(); i-- > 0;) {
        const char16_t c = s[i];
        // Because the scan runs backwards, the error names the rightmost non-digit.
        if (c < u'0' || c > u'9')
            throw EConvertError("'" + Utf16ToUtf8(std::u16string_view(&s[i], 1)) +
                                "' is not a valid integer value");
        sum += (c - u'0') * weight;
        // Flips the weight between 3 and 1.
        weight = 4 - weight;
    }
    // Gives the digit that lifts the sum to the next multiple of ten: a sum of 14 leaves 4, which
    // gives "6", and a sum of 0 (the empty string) gives "0".
    const int rest = sum % 10;
    r = ExprValue(rest == 0 ? std::u16string(u"0")
                            : std::u16string(1, static_cast<char16_t>(u'0' + 10 - rest)));
}

void CalcEnvVar(Fn& f, ExprValue& r) {
    const char* value = std::getenv(Utf16ToUtf8(f.Params[0].RawString()).c_str());
    // An unset variable and one set to an empty value both give the empty string.
    r = ExprValue(value == nullptr ? std::u16string() : Utf8ToUtf16(value));
}

constexpr auto kCreate = &CreateFunction<TRPNFunction>;

const TRPNFunctionClass TCheckDigitFunctionClass{
    "CHECKDIGIT", "System", "S", "", "Calculates the check digit.", kCreate, &CalcCheckDigit};
const TRPNFunctionClass TEnvVarFunctionClass{
    "ENVVAR", "System",   "S", "", "Returns the value of the given environment variable name.",
    kCreate,  &CalcEnvVar};

} // namespace

const std::vector<const TRPNFunctionClass*>& SystemFunctionClasses() {
    static const std::vector<const TRPNFunctionClass*> classes{&TCheckDigitFunctionClass,
                                                               &TEnvVarFunctionClass};
    return classes;
}

} // namespace ferro
