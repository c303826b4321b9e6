/*
 * Tests the conversion functions through a table evaluated under the fixture's default settings. A
 * second test then applies custom FormatSettings, calling the lenient readers directly and
 * evaluating through the environment, to show that separators and date order follow them.
 */
#include "expr_test_support.h"
#include "shared/expr/functions/expr_functions_conversion.h"

namespace ferro {
namespace {

class ConversionFunctions : public ExprFixture {};

TEST_F(ConversionFunctions, Table) {
    const ExprValue lastDay = Date(2023, 12, 31);
    // Several expected texts (NUMTOSTR, DATETOSTR, FORMAT) depend on the fixture's default
    // settings. The DATE() and NOW() rows rely on the fixture environment's clock returning a
    // fixed moment.
    const ExprCase cases[] = {
        {"STRTODATE('2023-12-31')", lastDay},
        {"STRTODATE('31.12.2023')", lastDay},
        {"STRTODATE('12/31/2023')", lastDay},
        {"STRTODATE('2023.31.12')", lastDay},
        {"STRTODATE('23.12.31')", lastDay}, // the settings' order (year first)
        {"STRTODATE('05.06.07')", Date(2005, 6, 7)},
        {"STRTODATE('20231231')", {}, "Cannot find two separators in the string."},
        {"STRTODATE('2023-12')", {}, "Cannot find two separators in the string."},
        {"STRTODATE('2023-02-30')", {}, "Invalid date 2023-02-30"},
        {"STRTODATE('2023-x-1')", {}, "'x' is not a valid integer value"},
        {"ISDATE('20231231')", ExprValue(false)},
        {"ISDATE('2023-12-31')", ExprValue(true)},
        {"ISDATE([NULL])", ExprValue(false)},
        {"ISTIME('10:30')", ExprValue(true)},
        {"ISTIME('13:30:15 PM')", ExprValue(false)},
        {"ISTIME('10:30:15 pm')", ExprValue(true)},
        {"ISTIME([NULL])", ExprValue(false)},
        {"STRTOTIME('13:05')", ExprValue::FromDateTime(EncodeDateTime(1899, 12, 30, 13, 5))},
        {"STRTOTIME('25:00')", {}, "'25:00' is not a valid time"},
        {"STRTONUM('1.234,5')", ExprValue(1234.5)},
        {"STRTONUM('1,234.5')", ExprValue(1234.5)},
        {"STRTONUM('1,5')", ExprValue(1.5)},
        {"STRTONUM(' -2e3 ')", ExprValue(-2000.0)},
        {"STRTONUM(12)", ExprValue(12.0)},
        {"STRTONUM('1.234.567')", {}, "Invalid number 1.234.567."},
        {"STRTONUM('abc')", {}, "Invalid number abc."},
        {"ISNUM('abc')", ExprValue(false)},
        {"ISNUM('1,5')", ExprValue(true)},
        {"ISNUM([NULL])", ExprValue(false)},
        {"NUMTOSTR(0.1 + 0.2)", ExprValue(u"0.3")},
        {"NUMTOSTR(LEN('abcd'))", ExprValue(u"4")},
        {"NUMTOSTR(1/3)", ExprValue(u"0.333333333333333")},
        {"DATETOSTR(\"2024-03-05 10:00\")", ExprValue(u"2024-03-05")},
        {"TIMETOSTR(\"2024-03-05 10:00\")", ExprValue(u"10:00:00")},
        {"FORMAT('0.00'; 3.14159)", ExprValue(u"3.14")},
        {"FORMAT('yyyy-mm-dd'; DATE())", ExprValue(u"2024-03-13")},
        {"FORMAT('dddd d mmmm, hh:nn'; NOW())", ExprValue(u"Wednesday 13 March, 14:30")},
        {"FORMAT('000'; LEN('ab'))", ExprValue(u"002")},
        {"FORMAT('0.00'; 'abc')", ExprValue(u"abc")},
        {"FORMAT('0.00'; TRUE)", ExprValue(true)},
        // More places than a double holds: its digits, then zeros.
        {"FORMAT('0.000000000000000000000000000000000000000000000000000000000000E+0'; 1.5)",
         ExprValue(u"1.500000000000000000000000000000000000000000000000000000000000E+0")},
    };
    CheckAll(cases);
}

TEST_F(ConversionFunctions, LenientReadersFollowTheSettings) {
    // Comma decimal, space thousands, '.' date separator, day-first short date.
    FormatSettings fs;
    fs.DecimalSeparator = u',';
    fs.ThousandSeparator = u' ';
    fs.DateSeparator = u'.';
    fs.ShortDateFormat = u"dd/mm/yyyy";
    // The rightmost ',' is the point and the space is dropped, giving "1234,5", which the settings
    // then read as 1234.5.
    EXPECT_EQ(LenientStrToFloat(u"1 234,5", fs), 1234.5);
    EXPECT_EQ(LenientStrToFloat(u"2.5", fs), 2.5); // the locale-independent reading
    // No part is both above 12 and in a deciding place (5, 6, 2023), so the text falls to the
    // settings' day-first order: 5 June.
    EXPECT_EQ(LenientStrToDate(u"05-06-2023", fs), EncodeDateTime(2023, 6, 5));
    // From here Eval uses fs: NUMTOSTR writes a ',' decimal, and DATETOSTR's output shows the '.'
    // date separator although the format is written with '/'.
    env.SetSettings(fs);
    EXPECT_EQ(Eval("NUMTOSTR(2.5)"), ExprValue(u"2,5"));
    EXPECT_EQ(Eval("DATETOSTR(STRTODATE('05/06/2023'))"), ExprValue(u"05.06.2023"));
}

} // namespace
} // namespace ferro
