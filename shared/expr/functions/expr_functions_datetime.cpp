/*
 * Implements the date and time functions as Calc callbacks on TDateTime doubles, whose whole part
 * is the day and whose fraction TimeOfDay and Combine treat as the time of day. DATE, TIME, NOW
 * and LASTWEEKDAY read the current moment from the environment's clock rather than the system. The
 * other functions decode their arguments, compute, and encode the result again, raising
 * EValueError or EConvertError for out-of-range input. DateTimeFunctionClasses hands out a static
 * list of the descriptors.
 */
#include "shared/expr/functions/expr_functions_datetime.h"

#include <algorithm>
#include <cmath>

namespace ferro {

namespace {

using Fn = TRPNFunction;

ExprValue DateTimeValue(TDateTime v) {
    return ExprValue::FromDateTime(v);
}

TDateTime Now(Fn& f) {
    // Reading the environment's clock lets a host or a test fix the current moment.
    return f.Environment().GetClock().LocalNow();
}

// The time of day as a positive fraction, whatever the sign of the date.
double TimeOfDay(TDateTime v) {
    // Example: -1.25 truncates to -1, leaving -0.25, whose absolute value is 0.25.
    return std::fabs(v - std::trunc(v));
}

TDateTime Combine(TDateTime date, double time) {
    // The inverse of TimeOfDay for negative dates: date -1 with time 0.25 gives -1.25, so the
    // fraction moves away from zero.
    return date >= 0 ? date + time : date - time;
}

void CalcDate(Fn& f, ExprValue& r) {
    // Truncation drops the time of day, keeping only the day.
    r = DateTimeValue(std::trunc(Now(f)));
}

void CalcTime(Fn& f, ExprValue& r) {
    // Decodes the current moment and re-encodes only its clock parts, so the result has no day
    // part; the success flag of TryEncodeTime is ignored.
    const DateTimeParts p = DecodeDateTime(Now(f));
    TDateTime time = 0;
    TryEncodeTime(p.hour, p.minute, p.second, p.millisecond, time);
    r = DateTimeValue(time);
}

void CalcNow(Fn& f, ExprValue& r) {
    r = DateTimeValue(Now(f));
}

void CalcDay(Fn& f, ExprValue& r) {
    // DAY, MONTH and YEAR each decode the raw double and keep one field.
    r = ExprValue(DecodeDateTime(f.Params[0].RawDouble()).day);
}

void CalcMonth(Fn& f, ExprValue& r) {
    r = ExprValue(DecodeDateTime(f.Params[0].RawDouble()).month);
}

void CalcYear(Fn& f, ExprValue& r) {
    r = ExprValue(DecodeDateTime(f.Params[0].RawDouble()).year);
}

void CalcDayOfWeek(Fn& f, ExprValue& r) {
    r = ExprValue(DayOfWeek(f.Params[0].RawDouble()));
}

// ISO 8601: weeks start on Monday; week 1 holds the year's first Thursday.
void CalcWeek(Fn& f, ExprValue& r) {
    const TDateTime date = std::trunc(f.Params[0].RawDouble());
    // DayOfWeek counts Sunday as 1. For example, Sunday 1 gives (6 % 7) + 1 = 7 and Monday 2 gives
    // (7 % 7) + 1 = 1.
    const int isoDay = (DayOfWeek(date) + 5) % 7 + 1; // Monday 1 ... Sunday 7
    // The Thursday of the same Monday-based week; its calendar year is the week's year, so
    // late-December dates can fall in week 1 of the next year.
    const TDateTime thursday = date - isoDay + 4;
    const int year = DecodeDateTime(thursday).year;
    const TDateTime firstOfYear = EncodeDateTime(year, 1, 1);
    // A Thursday on January 1 gives 0 / 7 + 1 = 1; one on January 8 gives 7 / 7 + 1 = 2.
    r = ExprValue(static_cast<int>((thursday - firstOfYear) / 7) + 1);
}

void CalcDaysInMonth(Fn& f, ExprValue& r) {
    const int year = f.Params[0].ToInt32(f.Settings());
    const int month = f.Params[1].ToInt32(f.Settings());
    // Only the month is range-checked here; the year goes to DaysInMonth as given.
    if (month < 1 || month > 12)
        throw EValueError("Month " + std::to_string(month) + " is not between 1 and 12");
    r = ExprValue(DaysInMonth(year, month));
}

// The latest date up to today whose DAYOFWEEK number equals w.
void CalcLastWeekDay(Fn& f, ExprValue& r) {
    const double w = f.Params[0].ToDouble(f.Settings());
    // Written as a negation so that NaN, for which every comparison is false, is rejected along
    // with values outside 1..7 and fractions.
    if (!(w >= 1 && w <= 7 && w == std::trunc(w)))
        throw EValueError("Week day " + f.Params[0].ToUtf8(f.Settings()) +
                          " is not between 1 (Sunday) and 7 (Saturday)");
    // Today counts, so when today already matches, the loop does not step back at all.
    TDateTime day = std::trunc(Now(f));
    while (DayOfWeek(day) != static_cast<int>(w))
        day -= 1;
    r = DateTimeValue(day);
}

void CalcIncMonth(Fn& f, ExprValue& r) {
    const TDateTime value = f.Params[0].RawDouble();
    const int months = f.Params[1].ToInt32(f.Settings());
    const DateTimeParts p = DecodeDateTime(std::trunc(value));
    // Counts months from year zero, so adding months is a single addition.
    const long long total = static_cast<long long>(p.year) * 12 + (p.month - 1) + months;
    // Floor division, so a negative total still splits into a year and a month between 1 and 12:
    // -1 gives year -1.
    const long long year = total >= 0 ? total / 12 : (total - 11) / 12;
    const int month = static_cast<int>(total - year * 12) + 1;
    TDateTime date = 0;
    // The year is range-checked before the int casts. The day is clamped to the target month, so
    // 31 January plus one month in 2024 becomes 29 February.
    if (year < 1 || year > 9999 ||
        !TryEncodeDate(static_cast<int>(year), month,
                       std::min(p.day, DaysInMonth(static_cast<int>(year), month)), date))
        throw EConvertError("Invalid date");
    // Keeps the original value's time of day on the shifted date.
    r = DateTimeValue(Combine(date, TimeOfDay(value)));
}

void CalcEncodeDate(Fn& f, ExprValue& r) {
    const int y = f.Params[0].ToInt32(f.Settings());
    const int m = f.Params[1].ToInt32(f.Settings());
    const int d = f.Params[2].ToInt32(f.Settings());
    TDateTime v = 0;
    if (!TryEncodeDate(y, m, d, v))
        throw EConvertError("Invalid date " + std::to_string(y) + "-" + std::to_string(m) + "-" +
                            std::to_string(d));
    r = DateTimeValue(v);
}

void CalcEncodeTime(Fn& f, ExprValue& r) {
    const int h = f.Params[0].ToInt32(f.Settings());
    const int n = f.Params[1].ToInt32(f.Settings());
    const int s = f.Params[2].ToInt32(f.Settings());
    TDateTime v = 0;
    // Milliseconds are always zero; out-of-range parts fail with the three numbers in the message.
    if (!TryEncodeTime(h, n, s, 0, v))
        throw EConvertError("Invalid time " + std::to_string(h) + ":" + std::to_string(n) + ":" +
                            std::to_string(s));
    r = DateTimeValue(v);
}

// Every date and time function uses the plain TRPNFunction; its behaviour comes only from the Calc
// pointer in its descriptor.
constexpr auto kCreate = &CreateFunction<TRPNFunction>;
constexpr const char* kGroup = "Date & Time";

const TRPNFunctionClass TDateFunctionClass{"DATE",  kGroup,   "", "", "Returns current date.",
                                           kCreate, &CalcDate};
const TRPNFunctionClass TTimeFunctionClass{"TIME",  kGroup,   "", "", "Returns current time.",
                                           kCreate, &CalcTime};
const TRPNFunctionClass TNowFunctionClass{
    "NOW", kGroup, "", "", "Returns current date and time.", kCreate, &CalcNow};
const TRPNFunctionClass TDayFunctionClass{
    "DAY", kGroup, "D", "date", "Extracts day from the given date.", kCreate, &CalcDay};
const TRPNFunctionClass TWeekFunctionClass{
    "WEEK", kGroup, "D", "date", "Extracts week from the given date.", kCreate, &CalcWeek};
const TRPNFunctionClass TMonthFunctionClass{
    "MONTH", kGroup, "D", "date", "Extracts month from the given date.", kCreate, &CalcMonth};
const TRPNFunctionClass TYearFunctionClass{
    "YEAR", kGroup, "D", "date", "Extracts year from the given date.", kCreate, &CalcYear};
const TRPNFunctionClass TDayOfWeekFunctionClass{
    "DAYOFWEEK", kGroup,        "D", "date", "Returs which day of week is given date.",
    kCreate,     &CalcDayOfWeek};
const TRPNFunctionClass TDaysInMonthFunctionClass{
    "DAYSINMONTH",
    kGroup,
    "NN",
    "year; month",
    "Returns number of days in the given year and month.",
    kCreate,
    &CalcDaysInMonth};
const TRPNFunctionClass TLastWeekDayFunctionClass{"LASTWEEKDAY",
                                                  kGroup,
                                                  "N",
                                                  "week day (0-Monday, 1-Tuesday,...6-Sunday",
                                                  "Returns date of the last given week day",
                                                  kCreate,
                                                  &CalcLastWeekDay};
const TRPNFunctionClass TIncMonthFunctionClass{
    "INCMONTH",
    kGroup,
    "DN",
    "month; number",
    "Return date that is number of months greater then the passed date.",
    kCreate,
    &CalcIncMonth};
const TRPNFunctionClass TEncodeDateFunctionClass{
    "ENCODEDATE",
    kGroup,
    "NNN",
    "year; month; day",
    "Returns date encoded from the given year, month and day.",
    kCreate,
    &CalcEncodeDate};
const TRPNFunctionClass TEncodeTimeFunctionClass{
    "ENCODETIME",
    kGroup,
    "NNN",
    "hour; minutes; seconds",
    "Returns time encoded from the given hour, minutes and seconds.",
    kCreate,
    &CalcEncodeTime};

} // namespace

// Built once on first call and shared by every caller.
const std::vector<const TRPNFunctionClass*>& DateTimeFunctionClasses() {
    static const std::vector<const TRPNFunctionClass*> classes{
        &TDateFunctionClass,        &TTimeFunctionClass,      &TNowFunctionClass,
        &TDayFunctionClass,         &TWeekFunctionClass,      &TMonthFunctionClass,
        &TYearFunctionClass,        &TDayOfWeekFunctionClass, &TDaysInMonthFunctionClass,
        &TLastWeekDayFunctionClass, &TIncMonthFunctionClass,  &TEncodeDateFunctionClass,
        &TEncodeTimeFunctionClass};
    return classes;
}

} // namespace ferro
