/*
 * Tests the time helpers on fixed readings instead of the live clock. TICKCOUNT turns a reading
 * and a start, both in seconds, into whole milliseconds, rounding half to even and keeping the low
 * 32 bits. LOCALTIME fills a SYSTEMTIME from one reading, with TZ forced to UTC by UtcZone so that
 * local fields equal UTC. Its milliseconds come from the reading's own fraction until the
 * LOCALCLOCK records, in dSecond, the reading at the first one-second step two calls saw. After
 * that they are measured from that reading.
 */
#include <doctest/doctest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "win32/time.h"

TEST_CASE("the tick count rounds half to even and keeps the low 32 bits") {
    struct Case {
        double elapsed_ms;
        DWORD ticks;
    };
    // Exact ties only survive without a start to subtract.
    const double start = 0.0;
    const Case cases[] = {
        {0.0, 0},
        {0.25, 0},
        {0.5, 0},  // ties to even
        {1.5, 2},
        {2.5, 2},
        {3.5, 4},
        {1500.5, 1500},
        {1500.0, 1500},
        {1499.75, 1500},
        {4294967296.0 + 7.0, 7},  // past 2^32 milliseconds (49.7 days) it wraps
        {-1.0, 0xFFFFFFFFu},      // the wall clock set back before the start
    };
    // Each case goes in as seconds and comes back as milliseconds: 2.5 ms is 0.0025 s and becomes
    // 2, the even neighbour, while -1.0 keeps the low 32 bits of -1 and reads 0xFFFFFFFF.
    for (const Case& c : cases) CHECK_MESSAGE(TICKCOUNT(start + c.elapsed_ms / 1000.0, start) == c.ticks, c.elapsed_ms);
}

namespace {
// Readings from a fixed day: 2024-06-01 (a Saturday) 12:00:00 UTC.
constexpr double SATURDAY_NOON = 1717243200.0;

// Sets TZ to UTC0 and calls tzset for the guard's lifetime, so local fields are UTC and the
// expected values do not depend on the machine's zone.
struct UtcZone {
    UtcZone() {
        const char* tz = getenv("TZ");
        saved = tz ? tz : "";
        // Kept apart from saved because saved is "" both when TZ is unset and when it is empty,
        // and only the flag tells the destructor which of the two to restore.
        had = tz != nullptr;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    ~UtcZone() {
        if (had)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string saved;
    bool had;
};
}  // namespace

TEST_CASE("the local time fills every field from one reading") {
    UtcZone utc;
    struct Case {
        double reading;
        WORD year, month, day_of_week, day, hour, minute, second;
    };
    // Seconds are cut, not rounded: 41.25 s gives second 41. Day of week counts from Sunday as 0.
    // Going 12 h and 1 s back from noon crosses into the previous day and month, giving Friday 31
    // May at 23:59:59.
    const Case cases[] = {
        {SATURDAY_NOON + 41.25, 2024, 6, 6, 1, 12, 0, 41},  // Saturday is 6
        {SATURDAY_NOON + 86400 + 3599, 2024, 6, 0, 2, 12, 59, 59},  // Sunday is 0
        {SATURDAY_NOON - 12 * 3600 - 1, 2024, 5, 5, 31, 23, 59, 59},
        {1709208000.0, 2024, 2, 4, 29, 12, 0, 0},  // a leap day, Thursday
    };
    for (const Case& c : cases) {
        // Each case has its own clock, so no calibration is carried from one reading to the next.
        LOCALCLOCK clock;
        SYSTEMTIME st;
        LOCALTIME(&st, c.reading, &clock);
        CHECK(st.wYear == c.year);
        CHECK(st.wMonth == c.month);
        CHECK(st.wDayOfWeek == c.day_of_week);
        CHECK(st.wDay == c.day);
        CHECK(st.wHour == c.hour);
        CHECK(st.wMinute == c.minute);
        CHECK(st.wSecond == c.second);
    }
}

TEST_CASE("the milliseconds are calibrated on the first change of seconds two calls observe") {
    UtcZone utc;
    LOCALCLOCK clock;
    SYSTEMTIME st;
    struct Step {
        double offset;  // seconds after SATURDAY_NOON
        WORD second;
        WORD milliseconds;
        double calibrated_at;  // 0: not calibrated yet
    };
    // Before calibration the timer's own fraction of the second is reported. Second 41 then
    // 42 (0.2 s apart) calibrates: 42.1 becomes the whole second, so 0.3 s later reads 300.
    const Step steps[] = {
        {41.7, 41, 700, 0},
        {41.9, 41, 900, 0},
        {42.1, 42, 0, 42.1},
        {42.4, 42, 300, 42.1},
        {43.05, 43, 950, 42.1},  // the calibrated phase, not the timer's fraction
        {44.0999, 44, 0, 42.1},  // 1999.9 ms rounds to 2000
        {100.6, 40, 500, 42.1},  // calibration is never redone
    };
    for (const Step& s : steps) {
        LOCALTIME(&st, SATURDAY_NOON + s.offset, &clock);
        CHECK_MESSAGE(st.wSecond == s.second, s.offset);
        CHECK_MESSAGE(st.wMilliseconds == s.milliseconds, s.offset);
        // dSecond holds the reading at which calibration happened, and 0 before it. For example,
        // 43.05 - 42.1 = 0.95 s gives 950 ms, and 100.6 - 42.1 = 58.5 s gives 500 ms.
        CHECK_MESSAGE(clock.dSecond == doctest::Approx(s.calibrated_at ? SATURDAY_NOON + s.calibrated_at : 0), s.offset);
    }
}

TEST_CASE("the calibration needs two calls and a change of exactly one second") {
    UtcZone utc;
    SUBCASE("a first call in second 1 is no observed change") {
        LOCALCLOCK clock;
        SYSTEMTIME st;
        // With no earlier call there is nothing to compare second 1 against, so the timer's own
        // fraction (.5 gives 500) is reported.
        LOCALTIME(&st, SATURDAY_NOON + 1.5, &clock);
        CHECK(clock.dSecond == 0);
        CHECK(st.wMilliseconds == 500);
    }
    SUBCASE("a jump of several seconds is not a change observed as it happened") {
        LOCALCLOCK clock;
        SYSTEMTIME st;
        LOCALTIME(&st, SATURDAY_NOON + 10.2, &clock);
        // From second 10 to 12 is two seconds, so it does not calibrate. 12 to 13 is one second
        // and calibrates at 13.4.
        LOCALTIME(&st, SATURDAY_NOON + 12.3, &clock);
        CHECK(clock.dSecond == 0);
        LOCALTIME(&st, SATURDAY_NOON + 13.4, &clock);
        CHECK(clock.dSecond == doctest::Approx(SATURDAY_NOON + 13.4));
    }
    SUBCASE("minute boundaries count: 59 then 0") {
        LOCALCLOCK clock;
        SYSTEMTIME st;
        // Second 59 followed by second 0 counts as a one-second step. 60.25 - 60.05 = 0.2 s then
        // reads 200.
        LOCALTIME(&st, SATURDAY_NOON + 59.9, &clock);
        LOCALTIME(&st, SATURDAY_NOON + 60.05, &clock);
        CHECK(clock.dSecond == doctest::Approx(SATURDAY_NOON + 60.05));
        LOCALTIME(&st, SATURDAY_NOON + 60.25, &clock);
        CHECK(st.wMilliseconds == 200);
    }
    SUBCASE("a clock set back after calibration still gives 0 to 999") {
        LOCALCLOCK clock;
        SYSTEMTIME st;
        LOCALTIME(&st, SATURDAY_NOON + 5.9, &clock);
        LOCALTIME(&st, SATURDAY_NOON + 6.1, &clock);
        // 5.8 - 6.1 = -0.3 s, and the phase is wrapped into the second: 1000 - 300 gives 700.
        LOCALTIME(&st, SATURDAY_NOON + 5.8, &clock);
        CHECK(st.wMilliseconds == 700);
    }
}
