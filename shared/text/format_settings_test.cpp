/*
 * Checks the number formatting and reading declared in format_settings.h against tables of cases,
 * first with the default settings and then with settings that swap the comma and the period. Every
 * result goes through U8 so that it compares with a narrow literal and prints readably when it
 * fails. The cases fix rounding to 15 significant digits, the switch to scientific notation,
 * pattern sections, quoted text, exponent padding, very long patterns and the inputs that reading
 * must reject.
 */
#include "shared/text/format_settings.h"
#include "shared/text/unicode_text.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

// Converting to UTF-8 lets EXPECT_EQ compare with plain string literals and show the text on
// failure.
std::string U8(const std::u16string& s) {
    return Utf16ToUtf8(s);
}

// Comma as decimal separator and period as thousands separator; the tests in this file read only
// these two fields.
FormatSettings GermanLike() {
    FormatSettings fs;
    fs.DecimalSeparator = u',';
    fs.ThousandSeparator = u'.';
    fs.DateSeparator = u'.';
    fs.ShortDateFormat = u"dd/mm/yyyy";
    return fs;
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

// -0.001 under "0.00" rounds to zero and loses its minus sign, "#" prints nothing for 0, and
// "E-000" prints no sign for a positive exponent but pads it to three digits ("1.2E001").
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

// Patterns may ask for more digits than a double holds: the digits it has,
// then zeros, however many places the pattern names.
TEST(FormatSettings, NumberPatternsWithManyPlaces) {
    const FormatSettings fs;
    // Sixty places ask for far more digits than the 17 or so a double carries.
    const std::string sixty(60, '0');
    EXPECT_EQ(U8(FormatFloat(Utf8ToUtf16("0." + sixty + "E+0"), 1.5, fs)),
              "1.5" + std::string(59, '0') + "E+0");
    // 0.1 is not exact in binary, so the extra places show its stored expansion ("...055") rather
    // than zeros.
    EXPECT_EQ(U8(FormatFloat(Utf8ToUtf16("0." + sixty + "E+0"), 0.1, fs)).substr(0, 20),
              "1.000000000000000055");
    const std::string many(500, '0');
    EXPECT_EQ(U8(FormatFloat(Utf8ToUtf16("0." + many), 0.5, fs)), "0.5" + std::string(499, '0'));
    // Expected length: minus sign, 500 integer digits, the point, 500 places, then "E", a minus
    // and three exponent digits; with 500 integer places the exponent of 1e300 becomes 300 - 499 =
    // -199.
    EXPECT_EQ(U8(FormatFloat(Utf8ToUtf16(many + "." + many + "E-0"), -1e300, fs)).size(),
              1 + 500 + 1 + 500 + 2 + 3);
    // 400 integer places hold 123 as 397 leading zeros followed by the three digits.
    EXPECT_EQ(U8(FormatFloat(Utf8ToUtf16(std::string(400, '0')), 123, fs)),
              std::string(397, '0') + "123");
}

// With the default settings "1,5" fails because the comma is not the decimal separator, "1." and
// ".5" pass, and "inf", "1e" and a blank after the sign are rejected.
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
    // Where TryStrToFloat returns false, StrToFloat throws EConvertError instead.
    EXPECT_THROW(StrToFloat(u"x", fs), EConvertError);
}

} // namespace
} // namespace ferro
