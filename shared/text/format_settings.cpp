/*
 * Formats doubles as text, either plainly with 15 significant digits or by a pattern, and reads
 * decimal text back, both with the settings' separators. SplitSections cuts a pattern into at most
 * three sections (positive, negative, zero), and FormatFloat picks one of them. AnalyseSection
 * counts that section's placeholders and exponent, and FormatSection takes digits from
 * std::to_chars and walks the section again to place them among the copied literal text. Reading
 * goes through ScanFloat, which rewrites the text as plain ASCII for std::from_chars.
 */
#include "shared/text/format_settings.h"

#include "shared/text/ascii.h"
#include "shared/text/unicode_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace ferro {

namespace {

// --- numbers ---

struct DecimalDigits {
    // For 123.45 the digits are "12345" and the exponent is 3; for 0.001 they are "1" and -2.
    std::string digits; // significant digits, no leading zero (empty for 0)
    int exponent = 0;   // value = 0.d1d2... * 10^exponent
};

// A finite value in `format` with `precision` digits after the point, in a
// buffer of the size that this precision needs: patterns may ask for any
// number of digits.
std::string PrintDouble(double value, std::chars_format format, int precision) {
    // Sign, 309 integer digits, point, exponent and some room.
    std::string buffer(static_cast<std::size_t>(precision) + 340, '\0');
    const auto res =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format, precision);
    if (res.ec != std::errc())
        throw EConvertError("Cannot format the number");
    buffer.resize(static_cast<std::size_t>(res.ptr - buffer.data()));
    return buffer;
}

// Up to `precision` significant digits, trailing zeros removed.
DecimalDigits ToDecimalDigits(double value, int precision) {
    DecimalDigits d;
    if (value == 0)
        return d;
    // Scientific form with precision-1 digits after the point gives precision significant digits,
    // rounded. At 15, 123.45 prints "1.23450000000000e+02", giving exponent 3 and digits "12345"
    // once the zeros go. std::max keeps at least one digit.
    const std::string printed =
        PrintDouble(std::fabs(value), std::chars_format::scientific, std::max(precision, 1) - 1);
    const std::string_view text(printed);
    const std::size_t e = text.find('e');
    for (char c : text.substr(0, e))
        if (c != '.')
            d.digits.push_back(c);
    int exp = 0;
    std::string_view expText = text.substr(e + 1);
    // from_chars rejects a leading '+', which to_chars writes for a positive exponent.
    if (!expText.empty() && expText[0] == '+')
        expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exp);
    // The +1 is needed because the digits are read as 0.d1d2..., one place left of the printed
    // d1.d2....
    d.exponent = exp + 1;
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
    return d;
}

// For "#,##0.0#" AnalyseSection finds four integer placeholders with the first '0' at index 3, two
// fraction placeholders with the last '0' at index 0, a point and thousands separators.
struct NumberSection {
    int intPlaceholders = 0;
    int firstIntZero = -1; // index among the integer placeholders
    int fracPlaceholders = 0;
    int lastFracZero = -1;
    bool hasPoint = false;
    bool thousands = false;
    bool scientific = false;
    bool expPlus = false;
    int expDigits = 0;
    std::size_t expStart = 0; // position of the E in the pattern
    std::size_t expEnd = 0;   // position after the exponent's zeros
};

// Quoted text is skipped. Only the first E or e followed by + or - starts an exponent, which
// counts at most four following zeros. A ',' anywhere marks thousands, and placeholders after a
// '.' are fraction ones.
NumberSection AnalyseSection(std::u16string_view section) {
    NumberSection s;
    std::size_t i = 0;
    while (i < section.size()) {
        const char16_t c = section[i];
        if (c == u'\'' || c == u'"') {
            const std::size_t end = section.find(c, i + 1);
            i = end == std::u16string_view::npos ? section.size() : end + 1;
            continue;
        }
        if ((c == u'E' || c == u'e') && !s.scientific && i + 1 < section.size() &&
            (section[i + 1] == u'+' || section[i + 1] == u'-')) {
            s.scientific = true;
            s.expPlus = section[i + 1] == u'+';
            s.expStart = i;
            i += 2;
            while (i < section.size() && section[i] == u'0' && s.expDigits < 4) {
                ++s.expDigits;
                ++i;
            }
            s.expEnd = i;
            continue;
        }
        if (c == u'0' || c == u'#') {
            if (s.hasPoint) {
                if (c == u'0')
                    s.lastFracZero = s.fracPlaceholders;
                ++s.fracPlaceholders;
            } else {
                if (c == u'0' && s.firstIntZero < 0)
                    s.firstIntZero = s.intPlaceholders;
                ++s.intPlaceholders;
            }
        } else if (c == u'.') {
            s.hasPoint = true;
        } else if (c == u',') {
            s.thousands = true;
        }
        ++i;
    }
    return s;
}

// Quotes hide ';', and after two cuts the rest stays in the third section: "0;(0);-;x" gives "0",
// "(0)" and "-;x". A ';' at the end leaves an empty last section.
std::vector<std::u16string_view> SplitSections(std::u16string_view pattern) {
    std::vector<std::u16string_view> sections;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char16_t c = pattern[i];
        if (c == u'\'' || c == u'"') {
            const std::size_t end = pattern.find(c, i + 1);
            i = end == std::u16string_view::npos ? pattern.size() : end + 1;
            continue;
        }
        if (c == u';' && sections.size() < 2) {
            sections.push_back(pattern.substr(start, i - start));
            start = i + 1;
        }
        ++i;
    }
    sections.push_back(pattern.substr(start));
    return sections;
}

std::u16string FormatSection(std::u16string_view section, const NumberSection& s, double value,
                             bool writeMinus, const FormatSettings& fs) {
    std::string intDigits;
    std::string fracDigits;
    std::u16string expText;
    const double absValue = std::fabs(value);
    if (s.scientific) {
        // In scientific form there are intCount + fracPlaceholders significant digits, with the
        // exponent shifted so that intCount of them stand before the point. With "0.00E+00", 12345
        // gives digits "123" and exponent 5 - 1 = 4, written as 1.23E+04. Digits cut short by the
        // zero removal are padded back with '0'.
        const int intCount = s.intPlaceholders > 0 ? s.intPlaceholders : 1;
        const int precision = intCount + s.fracPlaceholders;
        int exponent = 0;
        std::string all(static_cast<std::size_t>(precision), '0');
        if (absValue != 0) {
            const DecimalDigits d = ToDecimalDigits(absValue, precision);
            for (std::size_t k = 0; k < d.digits.size(); ++k)
                all[k] = d.digits[k];
            exponent = d.exponent - intCount;
        }
        intDigits = all.substr(0, static_cast<std::size_t>(intCount));
        fracDigits = all.substr(static_cast<std::size_t>(intCount));
        if (exponent < 0)
            expText.push_back(u'-');
        else if (s.expPlus)
            expText.push_back(u'+');
        AppendDecimal(expText, exponent < 0 ? -exponent : exponent, s.expDigits);
    } else {
        // In fixed form to_chars rounds to the fraction placeholders. Leading zeros are then
        // removed and padded back up to minInt, the placeholders from the first '0' on: "#,##0"
        // needs one digit, so 0.4 writes "0".
        const std::string printed =
            PrintDouble(absValue, std::chars_format::fixed, s.fracPlaceholders);
        const std::string_view text(printed);
        const std::size_t point = text.find('.');
        intDigits = std::string(text.substr(0, point));
        if (point != std::string_view::npos)
            fracDigits = std::string(text.substr(point + 1));
        const std::size_t nonZero = intDigits.find_first_not_of('0');
        intDigits = nonZero == std::string::npos ? std::string() : intDigits.substr(nonZero);
        const int minInt = s.firstIntZero < 0 ? 0 : s.intPlaceholders - s.firstIntZero;
        if (static_cast<int>(intDigits.size()) < minInt)
            intDigits.insert(0, static_cast<std::size_t>(minInt) - intDigits.size(), '0');
    }
    // Fraction zeros past the last '0' placeholder are dropped: "0.0#" turns 1.50 into 1.5 but
    // keeps 1.0.
    const std::size_t minFrac = static_cast<std::size_t>(s.lastFracZero + 1);
    while (fracDigits.size() > minFrac && fracDigits.back() == '0')
        fracDigits.pop_back();

    std::u16string out;
    // A minus sign is written only when a nonzero digit shows, so -0.001 in "0.00" gives 0.00.
    // writeMinus is false when the negative section was chosen, so only that section's own text is
    // written.
    if (writeMinus && (intDigits.find_first_not_of('0') != std::string::npos ||
                       fracDigits.find_first_not_of('0') != std::string::npos))
        out.push_back(u'-');
    const int total = static_cast<int>(intDigits.size());
    const int placeholders = s.intPlaceholders;
    int intIndex = 0;
    int fracIndex = 0;
    bool pointDone = false;
    bool intWritten = placeholders > 0;
    // A separator follows each digit that has a positive multiple of three digits after it:
    // 1234567 gives 1,234,567.
    auto writeIntDigit = [&](int j) {
        out.push_back(static_cast<char16_t>(intDigits[static_cast<std::size_t>(j)]));
        const int rest = total - 1 - j;
        if (s.thousands && rest > 0 && rest % 3 == 0)
            out.push_back(fs.ThousandSeparator);
    };
    auto writeAllInt = [&]() {
        for (int j = 0; j < total; ++j)
            writeIntDigit(j);
        intWritten = true;
    };
    std::size_t i = 0;
    while (i < section.size()) {
        const char16_t c = section[i];
        if (s.scientific && i == s.expStart) {
            out.push_back(c);
            out += expText;
            i = s.expEnd;
            continue;
        }
        if (c == u'\'' || c == u'"') {
            std::size_t end = section.find(c, i + 1);
            if (end == std::u16string_view::npos)
                end = section.size();
            out.append(section.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        if ((c == u'0' || c == u'#') && !pointDone) {
            // Digits are right-aligned to the integer placeholders, and with more digits than
            // placeholders the first placeholder also writes the surplus. "0" with 1234 writes all
            // four at once; "#,##0" with 5 writes only at the last placeholder.
            const int first = intIndex - (placeholders - total);
            if (intIndex == 0 && total > placeholders) {
                for (int j = 0; j <= total - placeholders; ++j)
                    writeIntDigit(j);
            } else if (first >= 0) {
                writeIntDigit(first);
            }
            ++intIndex;
        } else if (c == u'0' || c == u'#') {
            if (!intWritten)
                writeAllInt();
            if (fracIndex < static_cast<int>(fracDigits.size()))
                out.push_back(
                    static_cast<char16_t>(fracDigits[static_cast<std::size_t>(fracIndex)]));
            ++fracIndex;
        } else if (c == u'.') {
            if (!pointDone) {
                pointDone = true;
                // With no integer placeholders, the integer digits go out at the point, or at the
                // end when there is none.
                if (!intWritten)
                    writeAllInt();
                // The decimal separator is written only when fraction digits remain: "0.##" with 2
                // gives "2".
                if (!fracDigits.empty())
                    out.push_back(fs.DecimalSeparator);
            }
        } else if (c != u',') {
            out.push_back(c);
        }
        ++i;
    }
    if (!intWritten)
        writeAllInt();
    return out;
}

// Accepts blanks around the text, an optional sign, digits with an optional decimal separator, and
// an optional exponent with at least one digit. At least one mantissa digit is needed ("1." and
// ".5" pass), no thousands separator is taken, and the trimmed text must be used up. The separator
// becomes '.', so from_chars, which ignores the locale, reads "-1,5" with ',' as -1.5.
bool ScanFloat(std::u16string_view text, char16_t decimalSeparator, double& value) {
    std::size_t i = 0;
    std::size_t n = text.size();
    while (i < n && IsFormatBlank(text[i]))
        ++i;
    while (n > i && IsFormatBlank(text[n - 1]))
        --n;
    std::string ascii;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        if (text[i] == u'-')
            ascii.push_back('-');
        ++i;
    }
    bool anyDigit = false;
    while (i < n && IsAsciiDigit(text[i])) {
        ascii.push_back(static_cast<char>(text[i++]));
        anyDigit = true;
    }
    if (i < n && text[i] == decimalSeparator) {
        ascii.push_back('.');
        ++i;
        while (i < n && IsAsciiDigit(text[i])) {
            ascii.push_back(static_cast<char>(text[i++]));
            anyDigit = true;
        }
    }
    if (!anyDigit)
        return false;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ascii.push_back('e');
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            ascii.push_back(static_cast<char>(text[i++]));
        bool expDigit = false;
        while (i < n && IsAsciiDigit(text[i])) {
            ascii.push_back(static_cast<char>(text[i++]));
            expDigit = true;
        }
        if (!expDigit)
            return false;
    }
    if (i != n)
        return false;
    const char* begin = ascii.data();
    if (*begin == '-')
        ++begin; // from_chars reads the sign itself only for '-', kept below
    double v = 0;
    auto res = std::from_chars(begin, ascii.data() + ascii.size(), v);
    // Values beyond the range of a double, such as 1e999, fail.
    if (res.ec == std::errc::result_out_of_range)
        return false;
    if (res.ec != std::errc() || res.ptr != ascii.data() + ascii.size())
        return false;
    value = ascii[0] == '-' ? -v : v;
    return true;
}

} // namespace

bool IsFormatBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// -5 with minDigits 3 gives "-005": the zeros go after the sign, and minDigits counts only digits.
void AppendDecimal(std::u16string& out, long long value, int minDigits) {
    // The magnitude as unsigned, which also holds the smallest value's.
    const unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                                   : static_cast<unsigned long long>(value);
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, magnitude);
    const int len = static_cast<int>(res.ptr - buf);
    if (value < 0)
        out.push_back(u'-');
    for (int i = len; i < minDigits; ++i)
        out.push_back(u'0');
    for (int i = 0; i < len; ++i)
        out.push_back(static_cast<char16_t>(buf[i]));
}

// Wraps text for error messages, so abc becomes 'abc'.
std::string QuotedForError(std::u16string_view text) {
    return "'" + Utf16ToUtf8(text) + "'";
}

// Keeps 15 significant digits and uses plain notation while the exponent lies in -3..15. Otherwise
// it writes one digit, the rest after the separator, and E with the power. So 123.45 gives 123.45,
// 0.0001 gives 0.0001, 0.00001 gives 1E-5 and 1e15 gives 1E15; zero and -0 give "0".
std::u16string FloatToStr(double value, const FormatSettings& settings) {
    if (std::isnan(value))
        return u"NAN";
    if (std::isinf(value))
        return value < 0 ? u"-INF" : u"INF";
    const DecimalDigits d = ToDecimalDigits(value, 15);
    if (d.digits.empty())
        return u"0";
    std::u16string out;
    if (value < 0)
        out.push_back(u'-');
    const int e = d.exponent;
    const int len = static_cast<int>(d.digits.size());
    auto digit = [&](int k) {
        return static_cast<char16_t>(d.digits[static_cast<std::size_t>(k)]);
    };
    if (e > 15 || e < -3) {
        out.push_back(digit(0));
        if (len > 1) {
            out.push_back(settings.DecimalSeparator);
            for (int k = 1; k < len; ++k)
                out.push_back(digit(k));
        }
        out.push_back(u'E');
        AppendDecimal(out, e - 1, 1);
    } else if (e <= 0) {
        out.push_back(u'0');
        out.push_back(settings.DecimalSeparator);
        out.append(static_cast<std::size_t>(-e), u'0');
        for (int k = 0; k < len; ++k)
            out.push_back(digit(k));
    } else {
        // Places beyond the kept digits are filled with zeros: 1.2e14 has digits "12" and e 15, so
        // it gives 120000000000000.
        for (int k = 0; k < e; ++k)
            out.push_back(k < len ? digit(k) : u'0');
        if (len > e) {
            out.push_back(settings.DecimalSeparator);
            for (int k = e; k < len; ++k)
                out.push_back(digit(k));
        }
    }
    return out;
}

std::u16string FormatFloat(std::u16string_view pattern, double value,
                           const FormatSettings& settings) {
    if (pattern.empty() || !std::isfinite(value))
        return FloatToStr(value, settings);
    const std::vector<std::u16string_view> sections = SplitSections(pattern);
    std::size_t index = 0;
    if (value < 0 && sections.size() >= 2 && !sections[1].empty())
        index = 1;
    else if (value == 0 && sections.size() >= 3 && !sections[2].empty())
        index = 2;
    const std::u16string_view section = sections[index].empty() ? sections[0] : sections[index];
    const NumberSection s = AnalyseSection(section);
    if (!s.scientific && std::fabs(value) >= 1e18)
        return FloatToStr(value, settings);
    return FormatSection(section, s, value, value < 0 && index == 0, settings);
}

// TryTextToFloat takes the separator directly, while TryStrToFloat takes it from the settings.
bool TryTextToFloat(std::u16string_view text, char16_t decimalSeparator, double& value) {
    return ScanFloat(text, decimalSeparator, value);
}

bool TryStrToFloat(std::u16string_view text, double& value, const FormatSettings& settings) {
    return ScanFloat(text, settings.DecimalSeparator, value);
}

// A failure throws EConvertError naming the text, for example "'abc' is not a valid number".
double StrToFloat(std::u16string_view text, const FormatSettings& settings) {
    double v = 0;
    if (!TryStrToFloat(text, v, settings))
        throw EConvertError(QuotedForError(text) + " is not a valid number");
    return v;
}

} // namespace ferro
