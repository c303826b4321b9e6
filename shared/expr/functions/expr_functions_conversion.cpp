/*
 * Provides the conversion functions as plain Calc callbacks attached to a generic TRPNFunction
 * through their descriptors, and exports two lenient readers. LenientStrToFloat rewrites the
 * separators and then tries the settings' reading before a '.' reading. LenientStrToDate splits on
 * a repeated separator and orders the three integers by size; when the order is ambiguous it hands
 * the text to StrToDate with the settings. ISNUM and ISDATE wrap these readers and turn any
 * exception into false, while ISTIME uses TryStrToTime.
 */
#include "shared/expr/functions/expr_functions_conversion.h"

#include "shared/text/unicode_text.h"

namespace ferro {

namespace {

using Fn = TRPNFunction;

// Decimal digits with an optional sign, nothing else.
int StrToInt(std::u16string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    long long v = 0;
    const std::size_t start = i;
    // The loop stops once v passes 2147483648, so the long long cannot overflow. For "99999999999"
    // it stops with digits left over, and the size check then rejects the text.
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9' && v <= 2147483648LL; ++i)
        v = v * 10 + (text[i] - u'0');
    // Rejects a text with no digits ("" or "-"), trailing non-digits, or a magnitude outside int
    // range; -2147483648 is still accepted.
    if (i == start || i != text.size() || v > (negative ? 2147483648LL : 2147483647LL))
        throw EConvertError("'" + Utf16ToUtf8(text) + "' is not a valid integer value");
    return static_cast<int>(negative ? -v : v);
}

void CalcIsNum(Fn& f, ExprValue& r) {
    bool ok = true;
    try {
        // The parsed number is discarded; only whether the reader throws matters.
        LenientStrToFloat(f.Params[0].ToText(f.Settings()), f.Settings());
    } catch (const std::exception&) {
        ok = false;
    }
    r = ExprValue(ok);
}

void CalcIsDate(Fn& f, ExprValue& r) {
    bool ok = true;
    try {
        LenientStrToDate(f.Params[0].RawString(), f.Settings());
    } catch (const std::exception&) {
        ok = false;
    }
    r = ExprValue(ok);
}

void CalcIsTime(Fn& f, ExprValue& r) {
    TDateTime v = 0;
    // The parsed time in v is discarded; only the success flag becomes the result.
    r = ExprValue(TryStrToTime(f.Params[0].RawString(), v, f.Settings()));
}

void CalcStrToNum(Fn& f, ExprValue& r) {
    // ToText runs first, so a number argument such as STRTONUM(12) is read back from its text.
    r = ExprValue(LenientStrToFloat(f.Params[0].ToText(f.Settings()), f.Settings()));
}

void CalcStrToDate(Fn& f, ExprValue& r) {
    // Dates use the lenient reader, while STRTOTIME uses the strict StrToTime.
    r = ExprValue::FromDateTime(LenientStrToDate(f.Params[0].RawString(), f.Settings()));
}

void CalcStrToTime(Fn& f, ExprValue& r) {
    r = ExprValue::FromDateTime(StrToTime(f.Params[0].RawString(), f.Settings()));
}

void CalcNumToStr(Fn& f, ExprValue& r) {
    r = ExprValue(FloatToStr(f.Params[0].ToDouble(f.Settings()), f.Settings()));
}

void CalcDateToStr(Fn& f, ExprValue& r) {
    r = ExprValue(DateToStr(f.Params[0].RawDouble(), f.Settings()));
}

void CalcTimeToStr(Fn& f, ExprValue& r) {
    r = ExprValue(TimeToStr(f.Params[0].RawDouble(), f.Settings()));
}

void CalcFormat(Fn& f, ExprValue& r) {
    const std::u16string& pattern = f.Params[0].RawString();
    const ExprValue& v = f.Params[1];
    // Dispatches on the argument's kind: date-times go to FormatDateTime, the three numeric kinds
    // to FormatFloat, and anything else (text, Boolean) is returned unchanged.
    switch (v.Kind()) {
    case ValueKind::DateTime:
        r = ExprValue(FormatDateTime(pattern, v.RawDouble(), f.Settings()));
        return;
    case ValueKind::Integer:
    case ValueKind::Double:
    case ValueKind::Currency:
        r = ExprValue(FormatFloat(pattern, v.ToDouble(f.Settings()), f.Settings()));
        return;
    default:
        r = v;
        return;
    }
}

// Every conversion function uses the plain TRPNFunction; its behaviour comes only from the Calc
// pointer in its descriptor.
constexpr auto kCreate = &CreateFunction<TRPNFunction>;
constexpr const char* kGroup = "Convert";

const TRPNFunctionClass TIsNumFunctionClass{
    "ISNUM", kGroup,    "V", "", "Checks if parameter can be converted to number.",
    kCreate, &CalcIsNum};
const TRPNFunctionClass TIsDateFunctionClass{
    "ISDATE", kGroup,     "S", "", "Checks if parameter can be converted to date.",
    kCreate,  &CalcIsDate};
const TRPNFunctionClass TIsTimeFunctionClass{
    "ISTIME", kGroup,     "S", "", "Checks if parameter can be converted to time.",
    kCreate,  &CalcIsTime};
const TRPNFunctionClass TStrToNumFunctionClass{
    "STRTONUM", kGroup, "V", "", "Converts string to number.", kCreate, &CalcStrToNum};
const TRPNFunctionClass TStrToDateFunctionClass{
    "STRTODATE", kGroup, "S", "", "Converts string to date.", kCreate, &CalcStrToDate};
const TRPNFunctionClass TStrToTimeFunctionClass{
    "STRTOTIME", kGroup, "S", "", "Converts string to time.", kCreate, &CalcStrToTime};
const TRPNFunctionClass TNumToStrFunctionClass{
    "NUMTOSTR", kGroup, "N", "number", "Converts number to string.", kCreate, &CalcNumToStr};
const TRPNFunctionClass TDateToStrFunctionClass{
    "DATETOSTR", kGroup, "D", "date", "Converts date to string.", kCreate, &CalcDateToStr};
const TRPNFunctionClass TTimeToStrFunctionClass{
    "TIMETOSTR", kGroup, "D", "time", "Converts time to string.", kCreate, &CalcTimeToStr};
const TRPNFunctionClass TFormatFunctionClass{
    "FORMAT", kGroup,     "SV", "format; value", "Formats given value with given format.",
    kCreate,  &CalcFormat};

} // namespace

double LenientStrToFloat(std::u16string_view text, const FormatSettings& settings) {
    const char16_t decimal = settings.DecimalSeparator;
    const char16_t thousands = settings.ThousandSeparator;
    std::u16string s(text);
    char16_t point = 0;
    // Scans from the right. The first separator met becomes the point; every separator of the
    // other kind to its left is erased, while repeats of the point's own character stay. With
    // decimal '.' and thousands ',', "1.234,5" becomes "1234,5", but "1.234.567" keeps both dots
    // and fails to read later.
    for (std::size_t i = s.size(); i-- > 0;) {
        const char16_t c = s[i];
        if (c != decimal && c != thousands)
            continue;
        if (point == 0)
            point = c;
        else if (c != point)
            s.erase(i, 1);
    }
    if (point != 0)
        s[s.find(point)] = decimal;
    double v = 0;
    // With a ',' decimal setting, "2.5" fails the settings' reading and is read through the '.'
    // fallback.
    if (TryStrToFloat(s, v, settings) || TryTextToFloat(s, u'.', v))
        return v;
    throw std::runtime_error("Invalid number " + Utf16ToUtf8(s) + ".");
}

TDateTime LenientStrToDate(std::u16string_view text, const FormatSettings& settings) {
    std::size_t first = 0;
    // first becomes the index of the first non-digit; if the text is all digits it equals the
    // size.
    while (first < text.size() && text[first] >= u'0' && text[first] <= u'9')
        ++first;
    // The second separator must repeat the first one's character. "20231231" and "2023-12" both
    // leave npos and raise.
    const std::size_t second =
        first < text.size() ? text.find(text[first], first + 1) : std::u16string_view::npos;
    if (second == std::u16string_view::npos)
        throw std::runtime_error("Cannot find two separators in the string.");
    const char16_t separator = text[first];
    // StrToInt raises on a non-numeric part, so "2023-x-1" fails with "'x' is not a valid integer
    // value".
    const int a = StrToInt(text.substr(0, first));
    const int b = StrToInt(text.substr(first + 1, second - first - 1));
    const int c = StrToInt(text.substr(second + 1));
    int year = 0;
    int month = 0;
    int day = 0;
    // A year above 1000 in front: month and day swap when the middle part exceeds 12, so
    // "2023.31.12" gives month 12, day 31. A trailing year takes a middle part above 12 as the day
    // ("12/31/2023") or a first part above 12 as the day ("31.12.2023").
    if (a > 1000) {
        year = a;
        month = b > 12 ? c : b;
        day = b > 12 ? b : c;
    } else if (c > 1000 && b > 12) {
        year = c;
        month = a;
        day = b;
    } else if (c > 1000 && a > 12) {
        year = c;
        month = b;
        day = a;
    } else {
        // Ambiguous texts such as "05.06.07" get the settings' date separator and follow its short
        // date order.
        std::u16string s(text);
        for (char16_t& ch : s)
            if (ch == separator)
                ch = settings.DateSeparator;
        return StrToDate(s, settings);
    }
    TDateTime v = 0;
    // Out-of-range combinations such as 2023-02-30 fail here with the original text in the
    // message.
    if (!TryEncodeDate(year, month, day, v))
        throw EConvertError("Invalid date " + Utf16ToUtf8(text));
    return v;
}

// Built once on first call and shared by every caller.
const std::vector<const TRPNFunctionClass*>& ConversionFunctionClasses() {
    static const std::vector<const TRPNFunctionClass*> classes{
        &TIsNumFunctionClass,    &TIsDateFunctionClass,    &TIsTimeFunctionClass,
        &TStrToNumFunctionClass, &TStrToDateFunctionClass, &TStrToTimeFunctionClass,
        &TNumToStrFunctionClass, &TDateToStrFunctionClass, &TTimeToStrFunctionClass,
        &TFormatFunctionClass};
    return classes;
}

} // namespace ferro
