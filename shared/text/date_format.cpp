/*
 * Formats TDateTime values by letter patterns and reads dates and times back from text, both under
 * a FormatSettings. AppendDateTime walks a pattern once: it takes runs of the same letter, copies
 * quoted text, and expands c, t, ddddd and dddddd through the settings' own formats by recursion,
 * limited by depth. Reading uses Scanner, a cursor over UTF-16 text. ScanDate takes three numbers
 * ordered as in the short date format, and ScanTime takes hours with optional minutes, seconds,
 * fraction and AM/PM marker. The TryStrTo functions allow only blanks around the text, and the
 * StrTo functions throw EConvertError where those return false.
 */
#include "shared/text/date_format.h"

#include "shared/text/ascii.h"
#include "shared/text/unicode_text.h"

#include <cmath>
#include <string>

namespace ferro {

namespace {

// Compares ASCII letters regardless of case, starting at pos; false when pos is past the end or
// the rest is shorter than the prefix.
bool StartsWithNoCase(std::u16string_view text, std::size_t pos, std::u16string_view prefix) {
    if (pos > text.size() || text.size() - pos < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (AsciiToLower(text[pos + i]) != AsciiToLower(prefix[i]))
            return false;
    return true;
}

// pos must be inside the text. Counts repeats of that letter, case ignored, so "ddDD" is one run
// of four.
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
        // Quoted text is skipped so that a marker inside quotes does not count; an unclosed quote
        // ends the search with false.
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
    // The caller's pattern is depth 0, and each expansion through c, t, ddddd or dddddd adds one;
    // at depth 3 nothing is written, so settings formats that use those letters cannot recurse
    // without end.
    if (depth > 2)
        return; // a format that names itself
    const DateTimeParts p = DecodeDateTime(value);
    // The previous letter, so that an m right after an h reads as minutes.
    char16_t lastToken = 0;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char16_t c = pattern[i];
        char16_t token = AsciiToLower(c);
        if (token >= u'a' && token <= u'z') {
            // Only the first letter of a run is checked, and separators do not update lastToken:
            // in "hh:mm" the run "mm" becomes minutes.
            if (token == u'm' && lastToken == u'h')
                token = u'n';
            lastToken = token;
        }
        switch (token) {
        // Quoted text is copied without its quotes; an unclosed quote copies the rest of the
        // pattern and ends the loop.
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
        // The short date is always written; the long time follows only when the time of day is not
        // exactly midnight.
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
        // A run of letters is taken as one token; any other character is taken on its own.
        const std::size_t count =
            (token >= u'a' && token <= u'z') ? RunLength(pattern, i) : std::size_t{1};
        switch (token) {
        case u'y':
            // One or two y give the year modulo 100 at width 2, e.g. 2024 gives 24; three or more
            // give the year at width 4.
            if (count <= 2)
                AppendDecimal(out, p.year % 100, 2);
            else
                AppendDecimal(out, p.year, 4);
            break;
        case u'm':
            // Names are read at index month - 1 and DayOfWeek - 1; five d give the short date
            // format, and six or more the long one.
            if (count <= 2)
                AppendDecimal(out, p.month, static_cast<int>(count));
            else if (count == 3)
                out += fs.ShortMonthNames[static_cast<std::size_t>(p.month - 1)];
            else
                out += fs.LongMonthNames[static_cast<std::size_t>(p.month - 1)];
            break;
        case u'd':
            if (count <= 2)
                AppendDecimal(out, p.day, static_cast<int>(count));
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
            // The 12-hour clock is used only when a marker follows later in the pattern; hour 0
            // becomes 12 and 13 becomes 1.
            if (MarkerFollows(pattern, i + count)) {
                hour %= 12;
                if (hour == 0)
                    hour = 12;
            }
            AppendDecimal(out, hour, count >= 2 ? 2 : 1);
            break;
        }
        case u'n':
            AppendDecimal(out, p.minute, count >= 2 ? 2 : 1);
            break;
        case u's':
            AppendDecimal(out, p.second, count >= 2 ? 2 : 1);
            break;
        case u'z':
            AppendDecimal(out, p.millisecond, count >= 2 ? 3 : 1);
            break;
        case u't':
            // One t gives the short time format; two or more give the long one.
            AppendDateTime(out, count == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, value, fs,
                           depth + 1);
            break;
        case u'a':
            // am/pm and a/p copy the pattern's own letters, taking the second half from hour 12
            // on: "AM/PM" at 15:00 gives "PM", and "a/p" gives "p". ampm uses the settings'
            // strings, and a lone a is copied as it is. Each branch moves i itself, so the run
            // step is skipped.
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
            // Any other character, or a letter run without a meaning, is copied unchanged.
            out.append(pattern.substr(i, count));
            break;
        }
        i += count;
    }
}

// --- reading dates and times ---

struct Scanner {
    // A view only: the text must outlive the scanner.
    std::u16string_view text;
    std::size_t pos = 0;

    void SkipBlanks() {
        while (pos < text.size() && IsFormatBlank(text[pos]))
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
        // At most nine digits are read, which fits an int; a tenth digit makes the number fail
        // instead of overflowing.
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
    // The first y, m and d outside quotes set the order, e.g. "dd.mm.yyyy" gives "DMY"; if one of
    // the three is missing, or a quote is left open before it, "YMD" is used.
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

// Takes exactly three numbers split by the date separator. A year of one or two digits maps 0–49
// to 2000–2049 and 50–99 to 1950–1999, e.g. 24 gives 2024 and 75 gives 1975; TryEncodeDate checks
// the ranges.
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
    // The settings' strings are tried before the English ones; even positions mean AM (marker 1)
    // and odd ones PM (marker 2). Empty strings are skipped, since they would match anywhere.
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

// Hours alone are a time only with a marker, so "3 PM" is read but "3" is not. A fraction after
// the seconds is scaled to milliseconds: ".5" gives 500 and ".05" gives 50; more than three digits
// fail.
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
    // With a marker the hour must be 1 to 12; 12 AM becomes 0, 12 PM stays 12, and 3 PM gives 15.
    if (marker != 0) {
        if (hour < 1 || hour > 12)
            return false;
        hour %= 12;
        if (marker == 2)
            hour += 12;
    }
    return TryEncodeTime(hour, minute, second, ms, value);
}

} // namespace

std::u16string FormatDateTime(std::u16string_view pattern, TDateTime value,
                              const FormatSettings& settings) {
    std::u16string out;
    // An empty pattern formats as "c".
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
    // A value with no whole days whose time is not midnight prints as the time only; any other
    // value uses "c".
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
    // The value is written only on success, so a failed read leaves the caller's value as it was.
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
    // The time part is optional; when one is present, only blanks may follow it.
    if (!s.AtEnd()) {
        if (!ScanTime(s, settings, time))
            return false;
        s.SkipBlanks();
        if (!s.AtEnd())
            return false;
    }
    // For a negative date the time is subtracted instead of added: date -1 with time 0.25 gives
    // -1.25.
    value = date >= 0 ? date + time : date - time;
    return true;
}

// The throwing forms of the TryStrTo functions; the error message quotes the text through
// QuotedForError.
TDateTime StrToDate(std::u16string_view text, const FormatSettings& settings) {
    TDateTime v = 0;
    if (!TryStrToDate(text, v, settings))
        throw EConvertError(QuotedForError(text) + " is not a valid date");
    return v;
}

TDateTime StrToTime(std::u16string_view text, const FormatSettings& settings) {
    TDateTime v = 0;
    if (!TryStrToTime(text, v, settings))
        throw EConvertError(QuotedForError(text) + " is not a valid time");
    return v;
}

TDateTime StrToDateTime(std::u16string_view text, const FormatSettings& settings) {
    TDateTime v = 0;
    if (!TryStrToDateTime(text, v, settings))
        throw EConvertError(QuotedForError(text) + " is not a valid date and time");
    return v;
}

} // namespace ferro
