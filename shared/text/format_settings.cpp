#include "shared/text/format_settings.h"

#include "shared/text/ascii.h"
#include "shared/text/unicode_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace ferro {

namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

void AppendAscii(std::u16string& out, std::string_view text) {
    for (char c : text)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
}

void AppendNumber(std::u16string& out, long long value, int minDigits) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, value < 0 ? -value : value);
    const int len = static_cast<int>(res.ptr - buf);
    if (value < 0)
        out.push_back(u'-');
    for (int i = len; i < minDigits; ++i)
        out.push_back(u'0');
    AppendAscii(out, std::string_view(buf, static_cast<std::size_t>(len)));
}

bool StartsWithNoCase(std::u16string_view text, std::size_t pos, std::u16string_view prefix) {
    if (pos > text.size() || text.size() - pos < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (AsciiToLower(text[pos + i]) != AsciiToLower(prefix[i]))
            return false;
    return true;
}

std::size_t RunLength(std::u16string_view text, std::size_t pos) {
    const char16_t c = AsciiToLower(text[pos]);
    std::size_t n = 1;
    while (pos + n < text.size() && AsciiToLower(text[pos + n]) == c)
        ++n;
    return n;
}

// Whether a time marker follows in the rest of the pattern (quoted text
// skipped), which turns the hours into a 12-hour clock.
bool MarkerFollows(std::u16string_view pattern, std::size_t pos) {
    while (pos < pattern.size()) {
        const char16_t c = pattern[pos];
        if (c == u'\'' || c == u'"') {
            const std::size_t end = pattern.find(c, pos + 1);
            if (end == std::u16string_view::npos)
                return false;
            pos = end + 1;
            continue;
        }
        if (StartsWithNoCase(pattern, pos, u"am/pm") || StartsWithNoCase(pattern, pos, u"a/p") ||
            StartsWithNoCase(pattern, pos, u"ampm"))
            return true;
        ++pos;
    }
    return false;
}

void AppendDateTime(std::u16string& out, std::u16string_view pattern, TDateTime value,
                    const FormatSettings& fs, int depth) {
    if (depth > 2)
        return; // a format that names itself
    const DateTimeParts p = DecodeDateTime(value);
    char16_t lastToken = 0;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char16_t c = pattern[i];
        char16_t token = AsciiToLower(c);
        if (token >= u'a' && token <= u'z') {
            if (token == u'm' && lastToken == u'h')
                token = u'n';
            lastToken = token;
        }
        switch (token) {
        case u'\'':
        case u'"': {
            std::size_t end = pattern.find(c, i + 1);
            if (end == std::u16string_view::npos)
                end = pattern.size();
            out.append(pattern.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        case u'/':
            out.push_back(fs.DateSeparator);
            ++i;
            continue;
        case u':':
            out.push_back(fs.TimeSeparator);
            ++i;
            continue;
        case u'c':
            AppendDateTime(out, fs.ShortDateFormat, value, fs, depth + 1);
            if (p.hour != 0 || p.minute != 0 || p.second != 0 || p.millisecond != 0) {
                out.push_back(u' ');
                AppendDateTime(out, fs.LongTimeFormat, value, fs, depth + 1);
            }
            ++i;
            continue;
        default:
            break;
        }
        const std::size_t count =
            (token >= u'a' && token <= u'z') ? RunLength(pattern, i) : std::size_t{1};
        switch (token) {
        case u'y':
            if (count <= 2)
                AppendNumber(out, p.year % 100, 2);
            else
                AppendNumber(out, p.year, 4);
            break;
        case u'm':
            if (count <= 2)
                AppendNumber(out, p.month, static_cast<int>(count));
            else if (count == 3)
                out += fs.ShortMonthNames[static_cast<std::size_t>(p.month - 1)];
            else
                out += fs.LongMonthNames[static_cast<std::size_t>(p.month - 1)];
            break;
        case u'd':
            if (count <= 2)
                AppendNumber(out, p.day, static_cast<int>(count));
            else if (count == 3)
                out += fs.ShortDayNames[static_cast<std::size_t>(DayOfWeek(value) - 1)];
            else if (count == 4)
                out += fs.LongDayNames[static_cast<std::size_t>(DayOfWeek(value) - 1)];
            else if (count == 5)
                AppendDateTime(out, fs.ShortDateFormat, value, fs, depth + 1);
            else
                AppendDateTime(out, fs.LongDateFormat, value, fs, depth + 1);
            break;
        case u'h': {
            int hour = p.hour;
            if (MarkerFollows(pattern, i + count)) {
                hour %= 12;
                if (hour == 0)
                    hour = 12;
            }
            AppendNumber(out, hour, count >= 2 ? 2 : 1);
            break;
        }
        case u'n':
            AppendNumber(out, p.minute, count >= 2 ? 2 : 1);
            break;
        case u's':
            AppendNumber(out, p.second, count >= 2 ? 2 : 1);
            break;
        case u'z':
            AppendNumber(out, p.millisecond, count >= 2 ? 3 : 1);
            break;
        case u't':
            AppendDateTime(out, count == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, value, fs,
                           depth + 1);
            break;
        case u'a':
            if (StartsWithNoCase(pattern, i, u"am/pm")) {
                out.append(pattern.substr(p.hour >= 12 ? i + 3 : i, 2));
                i += 5;
            } else if (StartsWithNoCase(pattern, i, u"a/p")) {
                out.push_back(pattern[p.hour >= 12 ? i + 2 : i]);
                i += 3;
            } else if (StartsWithNoCase(pattern, i, u"ampm")) {
                out += p.hour >= 12 ? fs.TimePMString : fs.TimeAMString;
                i += 4;
            } else {
                out.push_back(c);
                ++i;
            }
            continue;
        default:
            out.append(pattern.substr(i, count));
            break;
        }
        i += count;
    }
}

// --- reading dates and times ---

struct Scanner {
    std::u16string_view text;
    std::size_t pos = 0;

    void SkipBlanks() {
        while (pos < text.size() && IsBlank(text[pos]))
            ++pos;
    }
    bool AtEnd() const { return pos >= text.size(); }
    bool Accept(char16_t c) {
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // Up to 9 decimal digits; `digits` receives how many were read.
    bool Number(int& value, int* digits = nullptr) {
        std::size_t start = pos;
        long long v = 0;
        while (pos < text.size() && IsAsciiDigit(text[pos]) && pos - start < 9)
            v = v * 10 + (text[pos++] - u'0');
        if (pos == start || (pos < text.size() && IsAsciiDigit(text[pos])))
            return false;
        value = static_cast<int>(v);
        if (digits != nullptr)
            *digits = static_cast<int>(pos - start);
        return true;
    }
};

// The order of year, month and day in the short date format: "YMD", "DMY"...
std::string DateOrder(const FormatSettings& fs) {
    std::string order;
    const std::u16string& f = fs.ShortDateFormat;
    for (std::size_t i = 0; i < f.size(); ++i) {
        const char16_t c = f[i];
        if (c == u'\'' || c == u'"') {
            const std::size_t end = f.find(c, i + 1);
            if (end == std::u16string::npos)
                break;
            i = end;
            continue;
        }
        const char16_t l = AsciiToLower(c);
        char letter = 0;
        if (l == u'y')
            letter = 'Y';
        else if (l == u'm')
            letter = 'M';
        else if (l == u'd')
            letter = 'D';
        if (letter != 0 && order.find(letter) == std::string::npos)
            order.push_back(letter);
    }
    return order.size() == 3 ? order : std::string("YMD");
}

bool ScanDate(Scanner& s, const FormatSettings& fs, TDateTime& value) {
    int parts[3];
    int digits[3];
    for (int k = 0; k < 3; ++k) {
        if (k > 0 && !s.Accept(fs.DateSeparator))
            return false;
        if (!s.Number(parts[k], &digits[k]))
            return false;
    }
    int year = 0;
    int month = 0;
    int day = 0;
    int yearDigits = 4;
    const std::string order = DateOrder(fs);
    for (int k = 0; k < 3; ++k) {
        switch (order[static_cast<std::size_t>(k)]) {
        case 'Y':
            year = parts[k];
            yearDigits = digits[k];
            break;
        case 'M':
            month = parts[k];
            break;
        default:
            day = parts[k];
            break;
        }
    }
    if (yearDigits <= 2)
        year += year < 50 ? 2000 : 1900;
    return TryEncodeDate(year, month, day, value);
}

bool ScanMarker(Scanner& s, const FormatSettings& fs, int& marker) {
    const std::u16string_view candidates[] = {fs.TimeAMString, fs.TimePMString, u"AM", u"PM"};
    for (int k = 0; k < 4; ++k) {
        const std::u16string_view m = candidates[k];
        if (!m.empty() && StartsWithNoCase(s.text, s.pos, m)) {
            s.pos += m.size();
            marker = (k % 2 == 0) ? 1 : 2;
            return true;
        }
    }
    return false;
}

bool ScanTime(Scanner& s, const FormatSettings& fs, TDateTime& value) {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int ms = 0;
    if (!s.Number(hour))
        return false;
    bool hasMinutes = false;
    if (s.Accept(fs.TimeSeparator)) {
        if (!s.Number(minute))
            return false;
        hasMinutes = true;
        if (s.Accept(fs.TimeSeparator)) {
            if (!s.Number(second))
                return false;
            if (s.Accept(fs.DecimalSeparator)) {
                int digits = 0;
                if (!s.Number(ms, &digits) || digits > 3)
                    return false;
                for (; digits < 3; ++digits)
                    ms *= 10;
            }
        }
    }
    s.SkipBlanks();
    int marker = 0;
    ScanMarker(s, fs, marker);
    if (!hasMinutes && marker == 0)
        return false;
    if (marker != 0) {
        if (hour < 1 || hour > 12)
            return false;
        hour %= 12;
        if (marker == 2)
            hour += 12;
    }
    return TryEncodeTime(hour, minute, second, ms, value);
}

std::string Quote(std::u16string_view text) {
    return "'" + Utf16ToUtf8(text) + "'";
}

// --- numbers ---

struct DecimalDigits {
    std::string digits; // significant digits, no leading zero (empty for 0)
    int exponent = 0;   // value = 0.d1d2... * 10^exponent
};

// Up to `precision` significant digits, trailing zeros removed.
DecimalDigits ToDecimalDigits(double value, int precision) {
    DecimalDigits d;
    if (value == 0)
        return d;
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific,
                             precision - 1);
    std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t e = text.find('e');
    for (char c : text.substr(0, e))
        if (c != '.')
            d.digits.push_back(c);
    int exp = 0;
    std::string_view expText = text.substr(e + 1);
    if (!expText.empty() && expText[0] == '+')
        expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exp);
    d.exponent = exp + 1;
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
    return d;
}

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
        AppendNumber(expText, exponent < 0 ? -exponent : exponent, s.expDigits);
    } else {
        char buf[400];
        auto res = std::to_chars(buf, buf + sizeof buf, absValue, std::chars_format::fixed,
                                 s.fracPlaceholders);
        std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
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
    const std::size_t minFrac = static_cast<std::size_t>(s.lastFracZero + 1);
    while (fracDigits.size() > minFrac && fracDigits.back() == '0')
        fracDigits.pop_back();

    std::u16string out;
    if (writeMinus && (intDigits.find_first_not_of('0') != std::string::npos ||
                       fracDigits.find_first_not_of('0') != std::string::npos))
        out.push_back(u'-');
    const int total = static_cast<int>(intDigits.size());
    const int placeholders = s.intPlaceholders;
    int intIndex = 0;
    int fracIndex = 0;
    bool pointDone = false;
    bool intWritten = placeholders > 0;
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
                if (!intWritten)
                    writeAllInt();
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

bool ScanFloat(std::u16string_view text, char16_t decimalSeparator, double& value) {
    std::size_t i = 0;
    std::size_t n = text.size();
    while (i < n && IsBlank(text[i]))
        ++i;
    while (n > i && IsBlank(text[n - 1]))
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
    if (res.ec == std::errc::result_out_of_range)
        return false;
    if (res.ec != std::errc() || res.ptr != ascii.data() + ascii.size())
        return false;
    value = ascii[0] == '-' ? -v : v;
    return true;
}

} // namespace

std::u16string FormatDateTime(std::u16string_view pattern, TDateTime value,
                              const FormatSettings& settings) {
    std::u16string out;
    AppendDateTime(out, pattern.empty() ? std::u16string_view(u"c") : pattern, value, settings, 0);
    return out;
}

std::string FormatDateTime(std::string_view pattern, TDateTime value,
                           const FormatSettings& settings) {
    return Utf16ToUtf8(FormatDateTime(Utf8ToUtf16(pattern), value, settings));
}

std::u16string DateToStr(TDateTime value, const FormatSettings& settings) {
    return FormatDateTime(std::u16string_view(u"ddddd"), value, settings);
}

std::u16string TimeToStr(TDateTime value, const FormatSettings& settings) {
    return FormatDateTime(std::u16string_view(u"tt"), value, settings);
}

std::u16string DateTimeToStr(TDateTime value, const FormatSettings& settings) {
    const DateTimeParts p = DecodeDateTime(value);
    const bool midnight = p.hour == 0 && p.minute == 0 && p.second == 0 && p.millisecond == 0;
    if (std::trunc(value) == 0 && !midnight)
        return TimeToStr(value, settings);
    return FormatDateTime(std::u16string_view(u"c"), value, settings);
}

bool TryStrToDate(std::u16string_view text, TDateTime& value, const FormatSettings& settings) {
    Scanner s{text};
    s.SkipBlanks();
    TDateTime v = 0;
    if (!ScanDate(s, settings, v))
        return false;
    s.SkipBlanks();
    if (!s.AtEnd())
        return false;
    value = v;
    return true;
}

bool TryStrToTime(std::u16string_view text, TDateTime& value, const FormatSettings& settings) {
    Scanner s{text};
    s.SkipBlanks();
    TDateTime v = 0;
    if (!ScanTime(s, settings, v))
        return false;
    s.SkipBlanks();
    if (!s.AtEnd())
        return false;
    value = v;
    return true;
}

bool TryStrToDateTime(std::u16string_view text, TDateTime& value, const FormatSettings& settings) {
    Scanner s{text};
    s.SkipBlanks();
    TDateTime date = 0;
    if (!ScanDate(s, settings, date))
        return false;
    s.SkipBlanks();
    TDateTime time = 0;
    if (!s.AtEnd()) {
        if (!ScanTime(s, settings, time))
            return false;
        s.SkipBlanks();
        if (!s.AtEnd())
            return false;
    }
    value = date >= 0 ? date + time : date - time;
    return true;
}

TDateTime StrToDate(std::u16string_view text, const FormatSettings& settings) {
    TDateTime v = 0;
    if (!TryStrToDate(text, v, settings))
        throw EConvertError(Quote(text) + " is not a valid date");
    return v;
}

TDateTime StrToTime(std::u16string_view text, const FormatSettings& settings) {
    TDateTime v = 0;
    if (!TryStrToTime(text, v, settings))
        throw EConvertError(Quote(text) + " is not a valid time");
    return v;
}

TDateTime StrToDateTime(std::u16string_view text, const FormatSettings& settings) {
    TDateTime v = 0;
    if (!TryStrToDateTime(text, v, settings))
        throw EConvertError(Quote(text) + " is not a valid date and time");
    return v;
}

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
        AppendNumber(out, e - 1, 1);
    } else if (e <= 0) {
        out.push_back(u'0');
        out.push_back(settings.DecimalSeparator);
        out.append(static_cast<std::size_t>(-e), u'0');
        for (int k = 0; k < len; ++k)
            out.push_back(digit(k));
    } else {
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

bool TryTextToFloat(std::u16string_view text, char16_t decimalSeparator, double& value) {
    return ScanFloat(text, decimalSeparator, value);
}

bool TryStrToFloat(std::u16string_view text, double& value, const FormatSettings& settings) {
    return ScanFloat(text, settings.DecimalSeparator, value);
}

double StrToFloat(std::u16string_view text, const FormatSettings& settings) {
    double v = 0;
    if (!TryStrToFloat(text, v, settings))
        throw EConvertError(Quote(text) + " is not a valid number");
    return v;
}

} // namespace ferro
