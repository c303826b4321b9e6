#pragma once

#include "shared/text/common_errors.h"

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ferro {

// The regional settings of the system: separators, date and time formats,
// the names of days and months. One value with fixed defaults is handed to
// everything that formats or reads numbers and dates; nothing here reads the
// C library's locale. Texts are UTF-16, as the expression engine holds them.
// Numbers are formatted and read here, dates and times in date_format.h.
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

// --- Pieces that the number and the date formatting share ---

// A blank around or inside a number, date or time text: space or tab.
bool IsFormatBlank(char16_t c);
// The decimal digits of `value`, at least `minDigits` of them (zeros in
// front), after a minus sign when it is negative.
void AppendDecimal(std::u16string& out, long long value, int minDigits);
// A text in single quotes, as conversion errors name it.
std::string QuotedForError(std::u16string_view text);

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
