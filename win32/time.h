// Time as the guest sees it: milliseconds since start and the local date and time.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "win32/types.h"

// The local date and time, as Windows lays it out.
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME size");
static_assert(offsetof(SYSTEMTIME, wDayOfWeek) == 4, "SYSTEMTIME wDayOfWeek");
static_assert(offsetof(SYSTEMTIME, wSecond) == 12, "SYSTEMTIME wSecond");
static_assert(offsetof(SYSTEMTIME, wMilliseconds) == 14, "SYSTEMTIME wMilliseconds");

// GetTickCount's answer for a timer reading: milliseconds since start, rounded to the
// nearest integer (ties to even), low 32 bits.
DWORD TICKCOUNT(double now, double start);

// The milliseconds of the local clock are calibrated on the first change of its seconds
// that two calls observe: that reading is taken as a whole second.
struct LOCALCLOCK {
    double dSecond = 0;       // timer reading at the observed change; 0 until then
    WORD PrevSecond = 0;      // seconds seen by the previous call, while not calibrated
    bool seen_before = false; // whether PrevSecond comes from a call at all
};

// Fills the SYSTEMTIME from one timer reading (seconds since the epoch, as TIMER() gives
// them), calibrating the clock when this reading shows the next second.
void LOCALTIME(SYSTEMTIME* out, double now, LOCALCLOCK* clock);
