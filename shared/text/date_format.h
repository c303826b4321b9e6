#pragma once

#include "shared/text/date_time.h"
#include "shared/text/format_settings.h"

#include <string>
#include <string_view>

namespace ferro {

// Dates and times written and read by the regional settings.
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
// A value outside the years 1 to 9999 is not written: it throws
// EConvertError (see DecodeDateTime).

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

} // namespace ferro
