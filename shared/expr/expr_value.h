#pragma once

#include "shared/text/common_errors.h"
#include "shared/text/date_format.h"
#include "shared/text/date_time.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ferro {

// The expression engine's own errors: parse errors, unknown names, wrong
// argument kinds, failed operators. Messages are UTF-8.
class EExprException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value that cannot be converted, an overflow, a division by zero.
class EValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The longest text an expression may make (in UTF-16 code units): a longer
// result of a concatenation or a text function raises EValueError instead
// of taking the memory of the program.
inline constexpr std::size_t kMaxExprTextLength = std::size_t{1} << 24;
// Throws that EValueError for a length over the limit.
void CheckExprTextLength(std::size_t length);

// An item list read outside its bounds (an operator or function that finds no
// operand left) raises EListError.

// The kinds of an expression value. All integer widths are held as 64 bits;
// they print, convert and compute alike.
enum class ValueKind : std::uint8_t {
    Empty,    // nothing has set the value
    Null,     // no value (a null data field)
    Integer,  // signed integer
    Double,   // real number
    Currency, // fixed point with four decimals, held as units of 1/10000
    DateTime, // days since 1899-12-30, the fraction the time of day
    Boolean,
    String, // UTF-16 text
};

class ExprValue {
public:
    ExprValue() = default;
    // Copies share the text; values without text copy without touching it.
    ExprValue(const ExprValue& o) : kind_(o.kind_), i_(o.i_) {
        if (o.s_)
            s_ = o.s_;
    }
    ExprValue(ExprValue&& o) noexcept : kind_(o.kind_), i_(o.i_), s_(std::move(o.s_)) {}
    ExprValue& operator=(const ExprValue& o) {
        kind_ = o.kind_;
        i_ = o.i_;
        if (s_ || o.s_)
            s_ = o.s_;
        return *this;
    }
    ExprValue& operator=(ExprValue&& o) noexcept {
        kind_ = o.kind_;
        i_ = o.i_;
        if (s_ || o.s_)
            s_ = std::move(o.s_);
        return *this;
    }
    ~ExprValue() = default;
    ExprValue(int v) : kind_(ValueKind::Integer), i_(v) {}
    ExprValue(std::int64_t v) : kind_(ValueKind::Integer), i_(v) {}
    ExprValue(double v) : kind_(ValueKind::Double), i_(std::bit_cast<std::int64_t>(v)) {}
    ExprValue(bool v) : kind_(ValueKind::Boolean), i_(v ? 1 : 0) {}
    ExprValue(std::u16string v)
        : kind_(ValueKind::String), s_(std::make_shared<const std::u16string>(std::move(v))) {}
    ExprValue(const char16_t* v) : ExprValue(std::u16string(v)) {}

    static ExprValue Null() {
        ExprValue v;
        v.kind_ = ValueKind::Null;
        return v;
    }
    static ExprValue FromDateTime(TDateTime v) {
        ExprValue r(v);
        r.kind_ = ValueKind::DateTime;
        return r;
    }
    // Currency from its units of 1/10000.
    static ExprValue FromCurrencyUnits(std::int64_t units) {
        ExprValue r(units);
        r.kind_ = ValueKind::Currency;
        return r;
    }
    static ExprValue FromUtf8(std::string_view text);

    ValueKind Kind() const { return kind_; }
    bool IsEmpty() const { return kind_ == ValueKind::Empty; }
    bool IsNull() const { return kind_ == ValueKind::Null; }
    bool IsString() const { return kind_ == ValueKind::String; }
    bool IsInteger() const { return kind_ == ValueKind::Integer; }
    // Integers, reals, currency and date-time.
    bool IsNumberKind() const {
        return kind_ == ValueKind::Integer || kind_ == ValueKind::Double ||
               kind_ == ValueKind::Currency || kind_ == ValueKind::DateTime;
    }

    // The stored payload, without conversion (only for the matching kind).
    std::int64_t RawInteger() const { return i_; }
    double RawDouble() const { return std::bit_cast<double>(i_); }
    bool RawBoolean() const { return i_ != 0; }
    const std::u16string& RawString() const { return s_ ? *s_ : EmptyString(); }

    // Replaces the value by a double without making a new value.
    void SetDouble(double v) {
        if (kind_ == ValueKind::String)
            s_.reset();
        kind_ = ValueKind::Double;
        i_ = std::bit_cast<std::int64_t>(v);
    }

    // Conversions by the value rules. Null converts to nothing (EValueError);
    // empty is the empty text, 0 and false; strings are read with the
    // settings (EConvertError when they hold no number); true is -1.
    std::u16string ToText(const FormatSettings& fs) const;
    std::string ToUtf8(const FormatSettings& fs) const;
    double ToDouble(const FormatSettings& fs) const;
    // Rounded to the nearest integer, halves to even; EValueError outside
    // 32 or 64 bits.
    std::int32_t ToInt32(const FormatSettings& fs) const;
    std::int64_t ToInt64(const FormatSettings& fs) const;
    bool ToBoolean(const FormatSettings& fs) const;

    // Same kind and same payload (for tests and hosts; not the expression's
    // "=" operator).
    bool operator==(const ExprValue& other) const;

private:
    static const std::u16string& EmptyString();

    ValueKind kind_ = ValueKind::Empty;
    // The payload: an integer, the bits of a double, or 0 and 1 for a Boolean.
    std::int64_t i_ = 0;
    // Texts are shared between copies; they never change once made.
    std::shared_ptr<const std::u16string> s_;
};

// A readable description such as Double(3.5) or String("a"), for messages
// and test output.
std::string DescribeValue(const ExprValue& v);

// The value type's operations. A null operand gives null; empty counts as 0;
// integers (and Booleans) give integers, any real, currency or date-time
// operand a double. Division by zero raises EValueError.
ExprValue ValueAdd(const ExprValue& a, const ExprValue& b, const FormatSettings& fs);
ExprValue ValueSubtract(const ExprValue& a, const ExprValue& b, const FormatSettings& fs);
ExprValue ValueMultiply(const ExprValue& a, const ExprValue& b, const FormatSettings& fs);
ExprValue ValueDivide(const ExprValue& a, const ExprValue& b, const FormatSettings& fs); // real
ExprValue ValueIntDivide(const ExprValue& a, const ExprValue& b, const FormatSettings& fs);
ExprValue ValueModulus(const ExprValue& a, const ExprValue& b, const FormatSettings& fs);
// Logical for two Booleans, bitwise on integers otherwise.
ExprValue ValueAnd(const ExprValue& a, const ExprValue& b, const FormatSettings& fs);
ExprValue ValueOr(const ExprValue& a, const ExprValue& b, const FormatSettings& fs);
ExprValue ValueNot(const ExprValue& a, const FormatSettings& fs);
ExprValue ValueNegate(const ExprValue& a, const FormatSettings& fs);
// -1, 0 or 1. Null equals only null and orders below everything; strings
// compare by UTF-16 code units; Booleans false < true; the rest by number.
int ValueCompare(const ExprValue& a, const ExprValue& b, const FormatSettings& fs);

} // namespace ferro
