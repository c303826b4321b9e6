#include "shared/expr/expr_value.h"

#include "shared/text/ascii.h"
#include "shared/text/unicode_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace ferro {

namespace {

// Currency holds units of 1/10000, so 12345 units is 1.2345.
constexpr double kCurrencyScale = 10000.0;

// Marked noreturn, so the switch cases that call it need no break or return after the call.
[[noreturn]] void NullConversion(const char* target) {
    throw EValueError(std::string("Cannot convert null to ") + target);
}

// Integers, Booleans and empty compute as integers.
bool IsIntegral(const ExprValue& v) {
    return v.Kind() == ValueKind::Integer || v.Kind() == ValueKind::Boolean ||
           v.Kind() == ValueKind::Empty;
}

// A Boolean counts as -1 for true and 0 for false; empty and every other kind give 0, so callers
// check IsIntegral first.
std::int64_t IntegralOf(const ExprValue& v) {
    switch (v.Kind()) {
    case ValueKind::Integer:
        return v.RawInteger();
    case ValueKind::Boolean:
        return v.RawBoolean() ? -1 : 0;
    default:
        return 0;
    }
}

std::int64_t RoundToInt64(double d) {
    const double r = std::nearbyint(d); // the default rounding mode: halves to even
    // Written so that NaN, for which every comparison is false, also throws; the bounds are -2^63
    // inclusive and 2^63 exclusive, so 1e300 throws.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        throw EValueError("Value out of the integer range");
    return static_cast<std::int64_t>(r);
}

enum class Arith { Add, Subtract, Multiply };

ExprValue Arithmetic(Arith op, const ExprValue& a, const ExprValue& b, const FormatSettings& fs) {
    if (a.IsNull() || b.IsNull())
        return ExprValue::Null();
    if (IsIntegral(a) && IsIntegral(b)) {
        const std::int64_t x = IntegralOf(a);
        const std::int64_t y = IntegralOf(b);
        std::int64_t r = 0;
        bool overflow = false;
        switch (op) {
        case Arith::Add:
            overflow = __builtin_add_overflow(x, y, &r);
            break;
        case Arith::Subtract:
            overflow = __builtin_sub_overflow(x, y, &r);
            break;
        case Arith::Multiply:
            overflow = __builtin_mul_overflow(x, y, &r);
            break;
        }
        if (!overflow)
            return ExprValue(r);
    }
    const double x = a.ToDouble(fs);
    const double y = b.ToDouble(fs);
    switch (op) {
    case Arith::Add:
        return ExprValue(x + y);
    case Arith::Subtract:
        return ExprValue(x - y);
    default:
        return ExprValue(x * y);
    }
}

// Both operands as integers for the bitwise and integer operations.
bool IntegerOperands(const ExprValue& a, const ExprValue& b, const FormatSettings& fs,
                     std::int64_t& x, std::int64_t& y) {
    // Null in either operand tells the caller to return null; otherwise both are rounded to
    // integers, so -7.0 becomes -7 and 2.5 becomes 2.
    if (a.IsNull() || b.IsNull())
        return false;
    x = a.ToInt64(fs);
    y = b.ToInt64(fs);
    return true;
}

} // namespace

// A function-local static gives RawString a reference to return when no text is held.
const std::u16string& ExprValue::EmptyString() {
    static const std::u16string empty;
    return empty;
}

ExprValue ExprValue::FromUtf8(std::string_view text) {
    return ExprValue(Utf8ToUtf16(text));
}

std::u16string ExprValue::ToText(const FormatSettings& fs) const {
    switch (kind_) {
    case ValueKind::Empty:
        return {};
    case ValueKind::Null:
        NullConversion("text");
    case ValueKind::Integer: {
        // to_string produces only ASCII digits and a minus sign, so widening each char to char16_t
        // is exact.
        const std::string s = std::to_string(i_);
        return std::u16string(s.begin(), s.end());
    }
    case ValueKind::Double:
        return FloatToStr(RawDouble(), fs);
    case ValueKind::Currency:
        // Currency passes through a double only for printing.
        return FloatToStr(static_cast<double>(i_) / kCurrencyScale, fs);
    case ValueKind::DateTime:
        return DateTimeToStr(RawDouble(), fs);
    case ValueKind::Boolean:
        return RawBoolean() ? u"True" : u"False";
    case ValueKind::String:
        return RawString();
    }
    return {};
}

std::string ExprValue::ToUtf8(const FormatSettings& fs) const {
    return Utf16ToUtf8(ToText(fs));
}

double ExprValue::ToDouble(const FormatSettings& fs) const {
    switch (kind_) {
    case ValueKind::Empty:
        return 0;
    case ValueKind::Null:
        NullConversion("a number");
    case ValueKind::Integer:
        return static_cast<double>(i_);
    case ValueKind::Double:
    case ValueKind::DateTime:
        // A DateTime stores the same bits as a double, so its day count and time fraction come out
        // unchanged.
        return RawDouble();
    case ValueKind::Currency:
        return static_cast<double>(i_) / kCurrencyScale;
    case ValueKind::Boolean:
        // true is -1, matching IntegralOf.
        return RawBoolean() ? -1 : 0;
    case ValueKind::String:
        return StrToFloat(RawString(), fs);
    }
    return 0;
}

std::int64_t ExprValue::ToInt64(const FormatSettings& fs) const {
    switch (kind_) {
    case ValueKind::Integer:
        return i_;
    case ValueKind::Currency: {
        // Halves to even on the exact fixed-point value.
        std::int64_t q = i_ / 10000;
        const std::int64_t r = i_ % 10000;
        // Integer division truncates toward zero, so r has the sign of i_. Example: 25000 units
        // gives q = 2, r = 5000, twice = 10000, and q is even, so the result stays 2. With -35000,
        // q = -3 and r = -5000; q is odd, so it moves away from zero to -4.
        const std::int64_t twice = 2 * (r < 0 ? -r : r);
        if (twice > 10000 || (twice == 10000 && (q % 2) != 0))
            q += r < 0 ? -1 : 1;
        return q;
    }
    default:
        // Other kinds go through a double: empty gives 0, true gives -1, and text is parsed first,
        // so " 7.5 " becomes 8.
        return RoundToInt64(ToDouble(fs));
    }
}

std::int32_t ExprValue::ToInt32(const FormatSettings& fs) const {
    const std::int64_t v = ToInt64(fs);
    // The bounds are checked on the 64-bit value, so 3e9 converts to int64 and then fails here.
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        throw EValueError("Value out of the 32-bit integer range");
    return static_cast<std::int32_t>(v);
}

bool ExprValue::ToBoolean(const FormatSettings& fs) const {
    switch (kind_) {
    case ValueKind::Null:
        NullConversion("a Boolean");
    case ValueKind::Boolean:
        return RawBoolean();
    case ValueKind::String: {
        std::u16string upper;
        // Only ASCII letters are upper-cased, so true, True and TRUE all match; any other text
        // must read as a number, and any non-zero number is true.
        for (char16_t c : RawString())
            upper.push_back(AsciiToUpper(c));
        if (upper == u"TRUE")
            return true;
        if (upper == u"FALSE")
            return false;
        double d = 0;
        if (!TryStrToFloat(RawString(), d, fs))
            throw EConvertError("'" + Utf16ToUtf8(RawString()) + "' is not a valid Boolean");
        return d != 0;
    }
    default:
        // Empty, numbers, currency and dates are true when non-zero.
        return ToDouble(fs) != 0;
    }
}

bool ExprValue::operator==(const ExprValue& other) const {
    // Kinds must match, so Integer 3 and Double 3.0 differ here, though the expression's "=" finds
    // them equal.
    if (kind_ != other.kind_)
        return false;
    switch (kind_) {
    case ValueKind::Empty:
    case ValueKind::Null:
        return true;
    case ValueKind::Integer:
    case ValueKind::Currency:
        return i_ == other.i_;
    case ValueKind::Double:
    case ValueKind::DateTime:
        // NaN is counted equal to NaN, so tests can compare NaN results.
        return RawDouble() == other.RawDouble() ||
               (std::isnan(RawDouble()) && std::isnan(other.RawDouble()));
    case ValueKind::Boolean:
        return RawBoolean() == other.RawBoolean();
    case ValueKind::String:
        return RawString() == other.RawString();
    }
    return false;
}

std::string DescribeValue(const ExprValue& v) {
    const FormatSettings fs;
    switch (v.Kind()) {
    case ValueKind::Empty:
        return "Empty";
    case ValueKind::Null:
        return "Null";
    case ValueKind::Integer:
        return "Integer(" + v.ToUtf8(fs) + ")";
    case ValueKind::Double: {
        char buf[64];
        // to_chars without a precision gives the shortest text that reads back to the same double.
        auto res = std::to_chars(buf, buf + sizeof buf, v.RawDouble());
        return "Double(" + std::string(buf, res.ptr) + ")";
    }
    case ValueKind::Currency:
        return "Currency(" + v.ToUtf8(fs) + ")";
    case ValueKind::DateTime:
        return "DateTime(" +
               FormatDateTime(std::string_view("yyyy-mm-dd hh:nn:ss.zzz"), v.RawDouble(), fs) + ")";
    case ValueKind::Boolean:
        return v.RawBoolean() ? "Boolean(True)" : "Boolean(False)";
    case ValueKind::String:
        return "String(\"" + v.ToUtf8(fs) + "\")";
    }
    return {};
}

void CheckExprTextLength(std::size_t length) {
    if (length > kMaxExprTextLength)
        throw EValueError("Text longer than " + std::to_string(kMaxExprTextLength) + " characters");
}

ExprValue ValueAdd(const ExprValue& a, const ExprValue& b, const FormatSettings& fs) {
    if (a.IsString() && b.IsString()) {
        // The summed length is checked before the concatenation builds anything, so an oversized
        // result throws without being allocated.
        CheckExprTextLength(a.RawString().size() + b.RawString().size());
        return ExprValue(a.RawString() + b.RawString());
    }
    // Only two texts concatenate; a text with a number goes through Arithmetic, which reads the
    // text as a number: 1.0 + "2" is 3.0.
    return Arithmetic(Arith::Add, a, b, fs);
}

ExprValue ValueSubtract(const ExprValue& a, const ExprValue& b, const FormatSettings& fs) {
    return Arithmetic(Arith::Subtract, a, b, fs);
}

ExprValue ValueMultiply(const ExprValue& a, const ExprValue& b, const FormatSettings& fs) {
    return Arithmetic(Arith::Multiply, a, b, fs);
}

ExprValue ValueDivide(const ExprValue& a, const ExprValue& b, const FormatSettings& fs) {
    if (a.IsNull() || b.IsNull())
        return ExprValue::Null();
    // Always real: 7 / 2 gives 3.5, even for integer operands.
    const double x = a.ToDouble(fs);
    const double y = b.ToDouble(fs);
    // -0.0 also equals 0 here, so it counts as a zero divisor.
    if (y == 0)
        throw EValueError("Division by zero");
    return ExprValue(x / y);
}

ExprValue ValueIntDivide(const ExprValue& a, const ExprValue& b, const FormatSettings& fs) {
    std::int64_t x = 0;
    std::int64_t y = 0;
    if (!IntegerOperands(a, b, fs, x, y))
        return ExprValue::Null();
    if (y == 0)
        throw EValueError("Division by zero");
    // INT64_MIN / -1 cannot be represented and is undefined in C++; negating through unsigned
    // wraps instead, so INT64_MIN / -1 gives INT64_MIN.
    if (y == -1)
        return ExprValue(static_cast<std::int64_t>(0ULL - static_cast<std::uint64_t>(x)));
    // Truncates toward zero: -7 div 2 is -3.
    return ExprValue(x / y);
}

ExprValue ValueModulus(const ExprValue& a, const ExprValue& b, const FormatSettings& fs) {
    std::int64_t x = 0;
    std::int64_t y = 0;
    if (!IntegerOperands(a, b, fs, x, y))
        return ExprValue::Null();
    if (y == 0)
        throw EValueError("Division by zero");
    // Any value modulo -1 is 0, and this branch avoids INT64_MIN % -1, which is undefined.
    if (y == -1)
        return ExprValue(std::int64_t{0});
    // The result takes the sign of the dividend: -7 mod 2 is -1.
    return ExprValue(x % y);
}

ExprValue ValueAnd(const ExprValue& a, const ExprValue& b, const FormatSettings& fs) {
    // Two Booleans combine logically; a Boolean with a number goes bitwise, where true is -1 with
    // all bits set.
    if (a.Kind() == ValueKind::Boolean && b.Kind() == ValueKind::Boolean)
        return ExprValue(a.RawBoolean() && b.RawBoolean());
    std::int64_t x = 0;
    std::int64_t y = 0;
    if (!IntegerOperands(a, b, fs, x, y))
        return ExprValue::Null();
    // For example, 7 AND 3 gives 3.
    return ExprValue(x & y);
}

ExprValue ValueOr(const ExprValue& a, const ExprValue& b, const FormatSettings& fs) {
    if (a.Kind() == ValueKind::Boolean && b.Kind() == ValueKind::Boolean)
        return ExprValue(a.RawBoolean() || b.RawBoolean());
    std::int64_t x = 0;
    std::int64_t y = 0;
    if (!IntegerOperands(a, b, fs, x, y))
        return ExprValue::Null();
    return ExprValue(x | y);
}

ExprValue ValueNot(const ExprValue& a, const FormatSettings& fs) {
    switch (a.Kind()) {
    case ValueKind::Null:
        return a;
    case ValueKind::Boolean:
        return ExprValue(!a.RawBoolean());
    default:
        // Bitwise complement after rounding to an integer: 2 gives -3, and empty gives ~0 = -1.
        return ExprValue(~a.ToInt64(fs));
    }
}

ExprValue ValueNegate(const ExprValue& a, const FormatSettings& fs) {
    switch (a.Kind()) {
    case ValueKind::Null:
        return a;
    case ValueKind::Double:
        return ExprValue(-a.RawDouble());
    case ValueKind::DateTime:
        return ExprValue::FromDateTime(-a.RawDouble());
    case ValueKind::Currency:
        return ExprValue::FromCurrencyUnits(-a.RawInteger());
    case ValueKind::Integer:
    case ValueKind::Boolean:
    case ValueKind::Empty:
        // Subtracting from integer 0 keeps an integer result and falls back to a real on overflow;
        // true gives 0 - (-1) = 1, and empty gives 0.
        return Arithmetic(Arith::Subtract, ExprValue(0), a, fs);
    case ValueKind::String:
        // Text is negated as a real number.
        return ExprValue(-a.ToDouble(fs));
    }
    return a;
}

int ValueCompare(const ExprValue& a, const ExprValue& b, const FormatSettings& fs) {
    if (a.IsNull() || b.IsNull())
        return (a.IsNull() ? 0 : 1) - (b.IsNull() ? 0 : 1);
    if (a.IsString() || b.IsString()) {
        // Once either operand is text, both are printed to text and compared by UTF-16 code units,
        // so ASCII capitals sort before lowercase letters.
        const int c = a.ToText(fs).compare(b.ToText(fs));
        return (c > 0) - (c < 0);
    }
    if (a.Kind() == ValueKind::Boolean && b.Kind() == ValueKind::Boolean)
        return static_cast<int>(a.RawBoolean()) - static_cast<int>(b.RawBoolean());
    // Integral pairs compare exactly as integers, which doubles could not do beyond 2^53; a
    // Boolean against an integer compares true as -1.
    if (IsIntegral(a) && IsIntegral(b)) {
        const std::int64_t x = IntegralOf(a);
        const std::int64_t y = IntegralOf(b);
        return (x > y) - (x < y);
    }
    const double x = a.ToDouble(fs);
    const double y = b.ToDouble(fs);
    return (x > y) - (x < y);
}

} // namespace ferro
