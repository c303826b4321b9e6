#include "shared/text/format_settings.h"
#include "shared/text/unicode_text.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

std::string U8(const std::u16string& s) {
    return Utf16ToUtf8(s);
}

FormatSettings GermanLike() {
    FormatSettings fs;
    fs.DecimalSeparator = u',';
    fs.ThousandSeparator = u'.';
    fs.DateSeparator = u'.';
    fs.ShortDateFormat = u"dd/mm/yyyy";
    return fs;
}

TEST(FormatSettings, DateTimePatterns) {
    const FormatSettings fs;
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
    EXPECT_EQ(U8(FormatDateTime(u"c", EncodeDateTime(2024, 3, 5), fs)), "2024-03-05");
    EXPECT_EQ(U8(FormatDateTime(u"h am/pm", EncodeDateTime(2024, 3, 5), fs)), "12 am");
    EXPECT_EQ(U8(DateTimeToStr(0.25, fs)), "06:00:00");
    EXPECT_EQ(U8(DateTimeToStr(0, fs)), "1899-12-30");
    EXPECT_EQ(U8(DateToStr(v, GermanLike())), "05.03.2024");
}

TEST(FormatSettings, ReadingDatesAndTimes) {
    const FormatSettings fs;
    TDateTime v = 0;
    EXPECT_TRUE(TryStrToDate(u" 2023-12-31 ", v, fs));
    EXPECT_EQ(v, EncodeDateTime(2023, 12, 31));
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
    for (const char16_t* bad : {u"2023-02-30", u"2023-12", u"2023/12/31", u"x", u""})
        EXPECT_FALSE(TryStrToDate(bad, v, fs)) << U8(bad);
    for (const char16_t* bad : {u"24:00", u"13", u"13:00 PM", u"1:60", u""})
        EXPECT_FALSE(TryStrToTime(bad, v, fs)) << U8(bad);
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

TEST(FormatSettings, GeneralNumberFormat) {
    const FormatSettings fs;
    struct Case {
        double value;
        const char* expected;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {-2.5, "-2.5"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {1e15, "1E15"},
        {123456789012345, "123456789012345"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {1.5e20, "1.5E20"},
        {-1e-7, "-1E-7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U8(FloatToStr(c.value, fs)), c.expected) << c.value;
    EXPECT_EQ(U8(FloatToStr(1234.5, GermanLike())), "1234,5");
}

TEST(FormatSettings, NumberPatterns) {
    const FormatSettings fs;
    struct Case {
        const char* pattern;
        double value;
        const char* expected;
    } cases[] = {
        {"0.00", 3.14159, "3.14"},
        {"0.00", -0.001, "0.00"},
        {"#.##", 0.5, ".5"},
        {"#.##", 1, "1"},
        {"0.0#", 2.5, "2.5"},
        {"000", 7, "007"},
        {"#", 0, ""},
        {"0", 12345, "12345"},
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"#,##0", -1234, "-1,234"},
        {"0.00;(0.00);'zero'", -2.5, "(2.50)"},
        {"0.00;(0.00);'zero'", 0, "zero"},
        {"'$'0.00 'net'", 5, "$5.00 net"},
        {"0.00E+00", 12345, "1.23E+04"},
        {"0.0e-0", 0.00012, "1.2e-4"},
        {"0.0E-000", 12, "1.2E001"},
        {"", 2.5, "2.5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U8(FormatFloat(Utf8ToUtf16(c.pattern), c.value, fs)), c.expected) << c.pattern;
    EXPECT_EQ(U8(FormatFloat(u"#,##0.00", 1234.5, GermanLike())), "1.234,50");
}

TEST(FormatSettings, ReadingNumbers) {
    const FormatSettings fs;
    double v = 0;
    struct Case {
        const char16_t* text;
        bool ok;
        double value;
    } cases[] = {
        {u"1.5", true, 1.5}, {u" -2 ", true, -2}, {u"+3e2", true, 300}, {u".5", true, 0.5},
        {u"1.", true, 1},    {u"1,5", false, 0},  {u"1e", false, 0},    {u"abc", false, 0},
        {u"", false, 0},     {u"inf", false, 0},  {u"1.2.3", false, 0}, {u"- 1", false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TryStrToFloat(c.text, v, fs), c.ok) << U8(c.text);
        if (c.ok) {
            EXPECT_EQ(v, c.value) << U8(c.text);
        }
    }
    EXPECT_TRUE(TryStrToFloat(u"1,5", v, GermanLike()));
    EXPECT_EQ(v, 1.5);
    EXPECT_THROW(StrToFloat(u"x", fs), EConvertError);
}

} // namespace
} // namespace ferro
