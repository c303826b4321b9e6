/*
 * Checks the date and time functions by evaluating expressions and comparing each result or error
 * message with a table of expected cases. The first table covers reading parts of dates, week
 * numbering at year edges, month lengths, stepping back to a week day, month arithmetic and
 * building dates and times from parts. A second table checks that values too far from the
 * supported calendar range fail with one shared message. A last test moves the clock to check
 * LASTWEEKDAY around a weekend.
 */
#include "expr_test_support.h"
#include "shared/expr/functions/expr_functions_datetime.h"

namespace ferro {
namespace {

// An empty subclass, so these tests run under the shared expression fixture with their own suite
// name.
class DateTimeFunctions : public ExprFixture {};

// Each case gives either an expected value or, with an empty value, the expected error message.
// Days at a year's edge take the week of the neighbouring year: 2021-01-01 is week 53 and
// 2024-12-30 is week 1. DAYSINMONTH rounds a fractional month, but LASTWEEKDAY refuses 1.5 with
// its range message. TIME() carries the date 1899-12-30 with today's clock time.
TEST_F(DateTimeFunctions, Table) {
    // Today is Wednesday 2024-03-13, 14:30:15.
    const ExprCase cases[] = {
        {"DATE()", Date(2024, 3, 13)},
        {"NOW()", Date(2024, 3, 13, 14, 30, 15)},
        {"TIME()", ExprValue::FromDateTime(EncodeDateTime(1899, 12, 30, 14, 30, 15))},
        {"DAY(\"2024-03-13\")", ExprValue(13)},
        {"MONTH(DATE())", ExprValue(3)},
        {"YEAR(44000)", ExprValue(2020)}, // a number passes as a date
        {"DAY(LEN('abc'))", {}, "Parameter 1 should be of type DateTime. Value of parameter is 3."},
        {"WEEK(\"2021-01-01\")", ExprValue(53)},
        {"WEEK(\"2021-01-04\")", ExprValue(1)},
        {"WEEK(\"2024-12-30\")", ExprValue(1)},
        {"WEEK(\"2026-12-31\")", ExprValue(53)},
        {"DAYOFWEEK(\"2023-12-31\")", ExprValue(1)}, // a Sunday
        {"DAYOFWEEK(\"2024-03-16\")", ExprValue(7)},
        {"DAYSINMONTH(2024; 2)", ExprValue(29)},
        {"DAYSINMONTH(1900; 2)", ExprValue(28)},
        {"DAYSINMONTH(2000; 2)", ExprValue(29)},
        {"DAYSINMONTH(2023; 1.5)", ExprValue(28)}, // rounded, halves to even
        {"DAYSINMONTH(2023; 13)", {}, "Month 13 is not between 1 and 12"},
        {"LASTWEEKDAY(4)", Date(2024, 3, 13)},   // Wednesday: today
        {"LASTWEEKDAY(1.0)", Date(2024, 3, 10)}, // Sunday
        {"LASTWEEKDAY(5)", Date(2024, 3, 7)},    // Thursday, last week
        {"LASTWEEKDAY(0)", {}, "Week day 0 is not between 1 (Sunday) and 7 (Saturday)"},
        {"LASTWEEKDAY(8)", {}, "Week day 8 is not between 1 (Sunday) and 7 (Saturday)"},
        {"LASTWEEKDAY(1.5)", {}, "Week day 1.5 is not between 1 (Sunday) and 7 (Saturday)"},
        {"INCMONTH(\"2023-01-31\"; 1)", Date(2023, 2, 28)},
        {"INCMONTH(\"2023-01-31\"; -1)", Date(2022, 12, 31)},
        {"INCMONTH(\"2024-01-31 10:30\"; 13)", Date(2025, 2, 28, 10, 30)},
        {"INCMONTH(\"2024-03-15\"; -27)", Date(2021, 12, 15)},
        {"ENCODEDATE(2024; 2; 29)", Date(2024, 2, 29)},
        {"ENCODEDATE(2023; 2; 29)", {}, "Invalid date 2023-2-29"},
        {"ENCODETIME(13; 5; 59.4)",
         ExprValue::FromDateTime(EncodeDateTime(1899, 12, 30, 13, 5, 59))},
        {"ENCODETIME(24; 0; 0)", {}, "Invalid time 24:0:0"},
        {"DATE() - 1 < NOW()", ExprValue(true)},
    };
    CheckAll(cases);
}

// Values whose day lies outside the years 1 to 9999 cannot be taken apart:
// every routine that tries answers the same conversion error.
TEST_F(DateTimeFunctions, DaysOutsideTheYearsOneTo9999) {
    const char* const outside = "Date-time value outside the years 1 to 9999";
    // The failing inputs sit just past the accepted range: YEAR(-693593) gives year 1 and
    // YEAR(2958465.5) gives 9999, while -693594 and 2958466 are one step further out. GUARD turns
    // the error into its fallback 0, which comes back as the number 0.0.
    const ExprCase cases[] = {
        {"YEAR(DATE()+33333333333333333333333333)", {}, outside},
        {"MONTH(-693594)", {}, outside},
        {"DAY(2958466)", {}, outside},
        {"DAYOFWEEK(DATE()-33333333333333333333333333)", {}, outside},
        {"WEEK(100000000000000000000)", {}, outside},
        {"INCMONTH(DATE()+10000000000000000000; 1)", {}, outside},
        {"DATETOSTR(1000000000000000000000000000000)", {}, outside},
        {"TIMETOSTR(-1000000000000000000000000000000)", {}, outside},
        {"FORMAT('yyyy'; DATE()+10000000000)", {}, outside},
        {"YEAR(-693593)", ExprValue(1)},
        {"YEAR(2958465.5)", ExprValue(9999)},
        {"GUARD(YEAR(33333333333333333333333333); 0)", ExprValue(0.0)},
    };
    CheckAll(cases);
}

// LASTWEEKDAY counts today as a match. On a Sunday, asking for Sunday gives that same day, and on
// the following Monday it reaches back across the year boundary to the same Sunday.
TEST_F(DateTimeFunctions, LastWeekDayOnASundayAndAMonday) {
    SetToday(EncodeDateTime(2023, 12, 31, 9)); // Sunday
    EXPECT_EQ(Eval("LASTWEEKDAY(1)"), Date(2023, 12, 31));
    SetToday(EncodeDateTime(2024, 1, 1, 9)); // Monday
    EXPECT_EQ(Eval("LASTWEEKDAY(1)"), Date(2023, 12, 31));
}

} // namespace
} // namespace ferro
