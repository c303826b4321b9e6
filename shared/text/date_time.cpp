/*
 * Converts between calendar fields and TDateTime day numbers by shifting std::chrono's civil
 * calendar, which counts from 1970-01-01, by 25569 days. Encoding checks every field before
 * converting. Decoding and DayOfWeek first pass the value through CheckedDayPart, so a day outside
 * the years 1 to 9999, or NaN, throws before any integer conversion. Local time goes through
 * localtime_r and mktime, so it follows the process's TZ.
 */
#include "shared/text/date_time.h"

#include "shared/text/common_errors.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace ferro {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

// 1899-12-30 counted from 1970-01-01.
constexpr std::int64_t kEpochOffsetDays = 25569;

// The day numbers of 0001-01-01 and 9999-12-31.
constexpr double kFirstDay = -693593;
constexpr double kLastDay = 2958465;

// The whole day of a value, refused when it lies outside the years 1 to
// 9999 (or is no number), where a conversion to an integer would not hold.
double CheckedDayPart(TDateTime value) {
    // trunc rounds toward zero, so -1.25 gives day -1 (1899-12-29), matching the backward count of
    // negative values. The negated test also refuses NaN, for which both comparisons are false.
    const double day = std::trunc(value);
    if (!(day >= kFirstDay && day <= kLastDay))
        throw EConvertError("Date-time value outside the years 1 to 9999");
    return day;
}

// Day 0 becomes -25569 days from 1970-01-01, that is 1899-12-30.
sys_days ToSysDays(std::int64_t dayNumber) {
    return sys_days{days{dayNumber - kEpochOffsetDays}};
}

} // namespace

bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    const std::chrono::year_month_day ymd{std::chrono::year{year},
                                          std::chrono::month{static_cast<unsigned>(month)},
                                          std::chrono::day{static_cast<unsigned>(day)}};
    // 2000-01-01 is 10957 days after 1970-01-01, giving 10957 + 25569 = 36526.
    result = static_cast<double>(sys_days{ymd}.time_since_epoch().count() + kEpochOffsetDays);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999)
        return false;
    // 12:00 is 43200000 ms, half of 86400000, so the result is 0.5.
    result =
        (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / kMillisecondsPerDay;
    return true;
}

std::string FormatSortableDateTime(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day,
                  p.hour, p.minute, p.second);
    return text;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
    TDateTime date = 0;
    TDateTime time = 0;
    if (!TryEncodeDate(year, month, day, date))
        throw std::invalid_argument("Invalid date");
    if (!TryEncodeTime(hour, minute, second, millisecond, time))
        throw std::invalid_argument("Invalid time");
    // A negative date subtracts the time so that its fraction still reads as the time of day:
    // 1899-12-29 is -1, and 06:00 makes it -1 - 0.25 = -1.25.
    return date >= 0 ? date + time : date - time;
}

DateTimeParts DecodeDateTime(TDateTime value) {
    // Work in whole milliseconds: the day number keeps its sign, the time of
    // day is the absolute fraction.
    double dayPart = CheckedDayPart(value);
    // Rounding can reach a full day, as with 23:59:59.9996. The time then restarts at 0 and the
    // day moves one step further from zero.
    double ms = std::round(std::fabs(value - dayPart) * kMillisecondsPerDay);
    if (ms >= kMillisecondsPerDay) {
        ms -= kMillisecondsPerDay;
        dayPart += value < 0 ? -1 : 1;
    }
    const auto ymd = std::chrono::year_month_day{ToSysDays(static_cast<std::int64_t>(dayPart))};
    DateTimeParts parts;
    parts.year = static_cast<int>(ymd.year());
    parts.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    parts.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    // For 14:07:09.045, 50829045 ms gives 45 ms, then 50829 s gives 9 s, then 847 min gives 7 min
    // and 14 h.
    auto msInt = static_cast<std::int64_t>(ms);
    parts.millisecond = static_cast<int>(msInt % 1000);
    msInt /= 1000;
    parts.second = static_cast<int>(msInt % 60);
    msInt /= 60;
    parts.minute = static_cast<int>(msInt % 60);
    parts.hour = static_cast<int>(msInt / 60);
    return parts;
}

int DayOfWeek(TDateTime value) {
    // Day 0, 1899-12-30, was a Saturday.
    const auto day = static_cast<std::int64_t>(CheckedDayPart(value));
    // % keeps the dividend's sign, so the +7 and second % bring negative days into 0..6: day -8
    // gives -2, then 5, then 6 (Friday).
    return static_cast<int>(((day + 6) % 7 + 7) % 7) + 1;
}

TDateTime ToLocalDateTime(const struct timespec& ts) {
    std::tm local{};
    const time_t seconds = ts.tv_sec;
    // When localtime_r fails the result is 0, that is 1899-12-30 midnight.
    if (localtime_r(&seconds, &local) == nullptr)
        return 0;
    TDateTime date = 0;
    TDateTime time = 0;
    TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
    // A leap second (tm_sec 60) is held at 59, and nanoseconds are truncated to milliseconds.
    TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                  static_cast<int>(ts.tv_nsec / 1000000), time);
    return date >= 0 ? date + time : date - time;
}

TDateTime ToLocalDateTime(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(instant.time_since_epoch()).count();
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    // Before 1970 the remainder is negative, so one second is borrowed to keep tv_nsec in
    // 0..999999999: -1.5 s becomes -2 s and 500000000 ns.
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000;
        ts.tv_sec -= 1;
    }
    return ToLocalDateTime(ts);
}

std::chrono::system_clock::time_point FromLocalDateTime(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    std::tm local{};
    local.tm_year = p.year - 1900;
    local.tm_mon = p.month - 1;
    local.tm_mday = p.day;
    local.tm_hour = p.hour;
    local.tm_min = p.minute;
    local.tm_sec = p.second;
    // -1 lets mktime decide whether daylight saving time applies. Milliseconds are added
    // afterwards because std::tm has none.
    local.tm_isdst = -1;
    const time_t seconds = mktime(&local);
    return std::chrono::system_clock::from_time_t(seconds) +
           std::chrono::milliseconds(p.millisecond);
}

const SystemClock& SystemClock::Instance() {
    // A function-local static is built once, on the first call, even when several threads call at
    // once.
    static const SystemClock clock;
    return clock;
}

} // namespace ferro
