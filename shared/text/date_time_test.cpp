/*
 * Checks the day numbers of known dates and their decoding back, the refusal of impossible fields,
 * the day of the week counted from Sunday, and the local-time round trip.
 */
#include "shared/text/date_time.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

TEST(DateTime, EncodeAndDecodeRoundTrip) {
    // 1900-01-01 is day 2 because 1899-12-31 is day 1. The last case has the largest time of day,
    // 86399999 ms.
    struct Case {
        int y, m, d, h, n, s, ms;
        double expected;
    } cases[] = {
        {1899, 12, 30, 0, 0, 0, 0, 0.0},
        {1900, 1, 1, 0, 0, 0, 0, 2.0},
        {2000, 1, 1, 12, 0, 0, 0, 36526.5},
        {1899, 12, 29, 6, 0, 0, 0, -1.25},
        {2024, 2, 29, 23, 59, 59, 999, 45351.0 + 86399999.0 / 86400000.0},
    };
    for (const auto& c : cases) {
        const TDateTime v = EncodeDateTime(c.y, c.m, c.d, c.h, c.n, c.s, c.ms);
        EXPECT_DOUBLE_EQ(v, c.expected) << c.y << "-" << c.m << "-" << c.d;
        const DateTimeParts p = DecodeDateTime(v);
        EXPECT_EQ(p.year, c.y);
        EXPECT_EQ(p.month, c.m);
        EXPECT_EQ(p.day, c.d);
        EXPECT_EQ(p.hour, c.h);
        EXPECT_EQ(p.minute, c.n);
        EXPECT_EQ(p.second, c.s);
        EXPECT_EQ(p.millisecond, c.ms);
    }
}

TEST(DateTime, InvalidDatesAreRefused) {
    TDateTime v = 0;
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29, v));
    EXPECT_FALSE(TryEncodeDate(2023, 13, 1, v));
    EXPECT_FALSE(TryEncodeDate(0, 1, 1, v));
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, v));
    EXPECT_THROW(EncodeDateTime(2023, 4, 31), std::invalid_argument);
    EXPECT_EQ(DaysInMonth(2023, 0), 0);
    // 1900 is divisible by 100 but not by 400, so it is no leap year; 2000 is.
    EXPECT_EQ(DaysInMonth(1900, 2), 28);
    EXPECT_EQ(DaysInMonth(2000, 2), 29);
}

TEST(DateTime, DayOfWeekCountsFromSunday) {
    EXPECT_EQ(DayOfWeek(0), 7);                            // 1899-12-30, a Saturday
    EXPECT_EQ(DayOfWeek(-1.25), 6);                        // 1899-12-29 06:00, a Friday
    EXPECT_EQ(DayOfWeek(EncodeDateTime(2023, 12, 31)), 1); // a Sunday
    EXPECT_EQ(DayOfWeek(EncodeDateTime(2024, 1, 1, 23, 59)), 2);
}

// With TZ=UTC the local time equals the instant's UTC time; 6007 ms is 6 s and 7 ms.
TEST(DateTime, LocalConversionFollowsTimeZone) {
    // ctest runs every test with TZ=UTC.
    const auto instant = std::chrono::sys_days{std::chrono::year{2001} / 2 / 3} +
                         std::chrono::hours{4} + std::chrono::minutes{5} +
                         std::chrono::milliseconds{6007};
    const TDateTime local = ToLocalDateTime(instant);
    EXPECT_DOUBLE_EQ(local, EncodeDateTime(2001, 2, 3, 4, 5, 6, 7));
    // Exact equality holds because the instant has whole milliseconds, the precision
    // FromLocalDateTime restores.
    EXPECT_EQ(FromLocalDateTime(local), instant);
}

} // namespace
} // namespace ferro
