#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace ferro {

// A date and time as the app files, the terminals and the settings know it:
// whole days since 1899-12-30, the time of day as the fraction of a day.
// Before that day the integral part counts backwards and the fraction still
// gives the time of day (-1.25 is 1899-12-29 06:00).
using TDateTime = double;

struct DateTimeParts {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

inline constexpr double kMillisecondsPerDay = 86400000.0;

bool IsLeapYear(int year);
int DaysInMonth(int year, int month); // 0 for a month outside 1 to 12

// Both fail (false) on a date or time outside its range (year 1 to 9999).
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result);
// Throws std::invalid_argument on an invalid date or time.
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);
// Rounded to the millisecond. A value whose day lies outside the years 1 to
// 9999, or that is no number, throws EConvertError (also DayOfWeek).
DateTimeParts DecodeDateTime(TDateTime value);
// "yyyy-mm-dd hh:nn:ss": how log lines and the device register write a
// local date and time (text that sorts as the times do).
std::string FormatSortableDateTime(TDateTime value);
// The day of the week of a date: 1 for Sunday, 2 for Monday, ... 7 for Saturday.
int DayOfWeek(TDateTime value);

// Local date and time of an instant in the process's time zone (TZ).
TDateTime ToLocalDateTime(std::chrono::system_clock::time_point instant);
TDateTime ToLocalDateTime(const struct timespec& ts);
// The instant of a local date and time (the first one when a clock change
// makes it ambiguous).
std::chrono::system_clock::time_point FromLocalDateTime(TDateTime value);

// The source of the current time; tests inject their own.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point Now() const = 0;
    TDateTime LocalNow() const { return ToLocalDateTime(Now()); }
};

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point Now() const override {
        return std::chrono::system_clock::now();
    }
    // The one system clock; it holds no state.
    static const SystemClock& Instance();
};

} // namespace ferro
