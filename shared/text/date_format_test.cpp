/*
 * Tests the date formatting and reading routines. Each pattern letter is checked against one fixed
 * value with the default settings, dates and times are read back along with their failures and the
 * error text, and values outside the years 1 to 9999 must be refused. As these tests expect them,
 * the default settings use "-" as the date separator and write the short date as year-month-day.
 */
#include "shared/text/date_format.h"
#include "shared/text/unicode_text.h"

#include <cmath>
#include <gtest/gtest.h>

namespace ferro {
namespace {

std::string U8(const std::u16string& s) {
    return Utf16ToUtf8(s);
}

// The "/" in ShortDateFormat stands for the date separator, here ".", so 2024-03-05 is written as
// 05.03.2024 and 31.12.2023 reads back.
FormatSettings GermanLike() {
    FormatSettings fs;
    fs.DecimalSeparator = u',';
    fs.ThousandSeparator = u'.';
    fs.DateSeparator = u'.';
    fs.ShortDateFormat = u"dd/mm/yyyy";
    return fs;
}

TEST(DateFormat, Patterns) {
    const FormatSettings fs;
    // The millisecond part is 45: "z" writes it as 45 and "zzz" pads it to 045.
    const TDateTime v = EncodeDateTime(2024, 3, 5, 14, 7, 9, 45); // a Tuesday
    struct Case {
        const char* pattern;
        const char* expected;
    } cases[] = {
        {"yyyy-mm-dd-hh-nn-ss", "2024-03-05-14-07-09"},
        {"d/m/yy", "5-3-24"},
        {"ddd dddd mmm mmmm", "Tue Tuesday Mar March"},
        {"hh:mm", "14:07"}, // m right after an hour is the minute
        {"h:n:s.z zzz", "14:7:9.45 045"},
        {"h:nn am/pm", "2:07 pm"},
        {"hh AM/PM a/p A/P", "02 PM p P"},
        {"h ampm", "2 PM"},
        {"ddddd", "2024-03-05"},
        {"dddddd", "Tuesday, 5 March 2024"},
        {"c", "2024-03-05 14:07:09"},
        {"t|tt", "14:07|14:07:09"},
        {"'yyyy' \"d\"yyyy", "yyyy d2024"},
        {"YYYY.MM.DD x", "2024.03.05 x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDateTime(std::string_view(c.pattern), v, fs), c.expected) << c.pattern;
    // At midnight "c" leaves the time out.
    EXPECT_EQ(U8(FormatDateTime(u"c", EncodeDateTime(2024, 3, 5), fs)), "2024-03-05");
    // Hour 0 on the 12-hour clock is written as 12 with the am marker.
    EXPECT_EQ(U8(FormatDateTime(u"h am/pm", EncodeDateTime(2024, 3, 5), fs)), "12 am");
    // 0.25 has date part 0, so only the time is written; 0 is also midnight, and then the date
    // alone is written.
    EXPECT_EQ(U8(DateTimeToStr(0.25, fs)), "06:00:00");
    EXPECT_EQ(U8(DateTimeToStr(0, fs)), "1899-12-30");
    EXPECT_EQ(U8(DateToStr(v, GermanLike())), "05.03.2024");
}

TEST(DateFormat, Reading) {
    const FormatSettings fs;
    TDateTime v = 0;
    EXPECT_TRUE(TryStrToDate(u" 2023-12-31 ", v, fs));
    EXPECT_EQ(v, EncodeDateTime(2023, 12, 31));
    // Two-digit year 99 falls in the 50-99 range and so reads as 1999.
    EXPECT_TRUE(TryStrToDate(u"99-1-2", v, fs));
    EXPECT_EQ(v, EncodeDateTime(1999, 1, 2));
    EXPECT_TRUE(TryStrToDateTime(u"2023-12-31 13:30", v, fs));
    EXPECT_EQ(v, EncodeDateTime(2023, 12, 31, 13, 30));
    EXPECT_TRUE(TryStrToTime(u"1:02:03.5 pm", v, fs));
    EXPECT_EQ(v, EncodeDateTime(1899, 12, 30, 13, 2, 3, 500));
    EXPECT_TRUE(TryStrToTime(u"12 AM", v, fs));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(TryStrToDate(u"31.12.2023", v, GermanLike()));
    EXPECT_EQ(v, EncodeDateTime(2023, 12, 31));
    // A day past February's end, a missing day, a separator other than "-", no digits and empty
    // text must each fail.
    for (const char16_t* bad : {u"2023-02-30", u"2023-12", u"2023/12/31", u"x", u""})
        EXPECT_FALSE(TryStrToDate(bad, v, fs)) << U8(bad);
    // An hour of 24 and a minute of 60 are out of range, an hour without minutes fails here, and
    // 13 is refused before a PM marker.
    for (const char16_t* bad : {u"24:00", u"13", u"13:00 PM", u"1:60", u""})
        EXPECT_FALSE(TryStrToTime(bad, v, fs)) << U8(bad);
    // The message is checked first, then rethrown so that EXPECT_THROW still sees the exception.
    EXPECT_THROW(
        {
            try {
                StrToDate(u"abc", fs);
            } catch (const EConvertError& e) {
                EXPECT_STREQ(e.what(), "'abc' is not a valid date");
                throw;
            }
        },
        EConvertError);
}

// Days outside the years 1 to 9999 (and values that are no number) are
// refused, by every routine that takes a value apart.
TEST(DateFormat, ValuesOutsideTheYearsOneTo9999) {
    const FormatSettings fs;
    // -693593.5 is 0001-01-01 12:00 and 2958465.75 is 9999-12-31 18:00, on the first and last days
    // that are accepted.
    EXPECT_EQ(FormatDateTime(std::string_view("yyyy-mm-dd"), -693593.5, fs), "0001-01-01");
    EXPECT_EQ(FormatDateTime(std::string_view("yyyy-mm-dd hh:nn"), 2958465.75, fs),
              "9999-12-31 18:00");
    // The values are one day past each end, magnitudes no integer type holds, NaN and infinity.
    for (const double bad : {-693594.0, 2958466.0, 3.3e25, -1e300, std::nan(""), HUGE_VAL}) {
        EXPECT_THROW(FormatDateTime(std::string_view("yyyy"), bad, fs), EConvertError) << bad;
        EXPECT_THROW(DateTimeToStr(bad, fs), EConvertError) << bad;
        EXPECT_THROW(DecodeDateTime(bad), EConvertError) << bad;
        EXPECT_THROW(DayOfWeek(bad), EConvertError) << bad;
    }
}

} // namespace
} // namespace ferro
