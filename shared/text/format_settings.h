#pragma once

#include "shared/text/common_errors.h"
#include "shared/text/date_time.h"

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ferro {

// The regional settings of the system: separators, date and time formats,
// the names of days and months. One value with fixed defaults is handed to
// everything that formats or reads numbers and dates; nothing here reads the
// C library's locale. Texts are UTF-16, as the expression engine holds them.
//
// Format patterns use these letters (either case): d, dd (day), ddd, dddd
// (short, long day name), ddddd, dddddd (short, long date format); m, mm
// (month, or minutes right after an hour), mmm, mmmm (short, long month
// name); yy, yyyy (year); h, hh (hour); n, nn (minute); s, ss (second); z, zzz
// (milliseconds); t, tt (short, long time format); c (short date and long
// time, the time left out at midnight); am/pm, a/p (12-hour clock with that
// marker, written in the pattern's letter case), ampm (12-hour clock with the
// time markers below); "/" and ":" stand for the date and time separators;
// text in single or double quotes is copied. Any other character is copied.
struct FormatSettings {
    char16_t DecimalSeparator = u'.';
    char16_t ThousandSeparator = u',';
    char16_t DateSeparator = u'-';
    char16_t TimeSeparator = u':';
    std::u16string ShortDateFormat = u"yyyy/mm/dd";
    std::u16string LongDateFormat = u"dddd, d mmmm yyyy";
    std::u16string ShortTimeFormat = u"hh:nn";
    std::u16string LongTimeFormat = u"hh:nn:ss";
    std::u16string TimeAMString = u"AM";
    std::u16string TimePMString = u"PM";
    std::array<std::u16string, 12> ShortMonthNames = {u"Jan", u"Feb", u"Mar", u"Apr",
                                                      u"May", u"Jun", u"Jul", u"Aug",
                                                      u"Sep", u"Oct", u"Nov", u"Dec"};
    std::array<std::u16string, 12> LongMonthNames = {
        u"January", u"February", u"March",     u"April",   u"May",      u"June",
        u"July",    u"August",   u"September", u"October", u"November", u"December"};
    // Sunday first.
    std::array<std::u16string, 7> ShortDayNames = {u"Sun", u"Mon", u"Tue", u"Wed",
                                                   u"Thu", u"Fri", u"Sat"};
    std::array<std::u16string, 7> LongDayNames = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                                  u"Thursday", u"Friday", u"Saturday"};
    // The 8-bit code page of the system's text files (an ICU converter name).
    std::string AnsiCodePage = "windows-1250";
};

// --- Dates and times ---

std::u16string FormatDateTime(std::u16string_view pattern, TDateTime value,
                              const FormatSettings& settings);
// The same for UTF-8 patterns, e.g. file names made from "yyyy-mm-dd-hh-nn-ss".
std::string FormatDateTime(std::string_view pattern, TDateTime value,
                           const FormatSettings& settings);

std::u16string DateToStr(TDateTime value, const FormatSettings& settings); // short date
std::u16string TimeToStr(TDateTime value, const FormatSettings& settings); // long time
// The text of a date-time value: the date alone when the time is midnight,
// the time alone when the date part is 0, otherwise date, blank and time.
std::u16string DateTimeToStr(TDateTime value, const FormatSettings& settings);

// Reading: the date in the order of the short date format with the date
// separator (two-digit years: 00-49 are 2000-2049, 50-99 are 1950-1999); the
// time as h:n[:s[.z]] with the time separator, optionally followed by a time
// marker (the settings' or AM/PM in any case). Blanks around are ignored.
bool TryStrToDate(std::u16string_view text, TDateTime& value, const FormatSettings& settings);
bool TryStrToTime(std::u16string_view text, TDateTime& value, const FormatSettings& settings);
// A date optionally followed by blanks and a time.
bool TryStrToDateTime(std::u16string_view text, TDateTime& value, const FormatSettings& settings);
// The same, raising EConvertError.
TDateTime StrToDate(std::u16string_view text, const FormatSettings& settings);
TDateTime StrToTime(std::u16string_view text, const FormatSettings& settings);
TDateTime StrToDateTime(std::u16string_view text, const FormatSettings& settings);

// --- Numbers ---

// The general number format: up to 15 significant digits, the decimal
// separator of the settings, no thousands separators; scientific notation
// (1E20, 1.5E-7) for very large and very small values.
std::u16string FloatToStr(double value, const FormatSettings& settings);

// A number by pattern: "0" a digit or 0, "#" a digit or nothing, "." the
// decimal point, "," grouping by thousands, "E+0", "E-0" (up to four "0")
// scientific notation, quoted text copied, ";" separating the sections for
// positive, negative and zero values. An empty pattern gives FloatToStr.
std::u16string FormatFloat(std::u16string_view pattern, double value,
                           const FormatSettings& settings);

// Optional sign, digits with the given decimal separator, optional exponent;
// blanks around are ignored. No thousands separators.
bool TryTextToFloat(std::u16string_view text, char16_t decimalSeparator, double& value);
bool TryStrToFloat(std::u16string_view text, double& value, const FormatSettings& settings);
double StrToFloat(std::u16string_view text, const FormatSettings& settings);

} // namespace ferro
