// GetTickCount and GetLocalTime, both from the one wall-clock timer.
#include "win32/time.h"

#include <math.h>
#include <time.h>

#include "ground/host.h"
#include "ground/process.h"
#include "win32/entries.h"
#include "win32/guestmem.h"

// Rounds to whole milliseconds, then passes through int64_t before narrowing. Converting a double
// above 2^32 straight to a 32-bit type is undefined, while this path wraps the count. A run of
// 4294967.296 s, which is 2^32 ms, gives 0.
DWORD TICKCOUNT(double now, double start) {
    return static_cast<DWORD>(static_cast<int64_t>(nearbyint((now - start) * 1000.0)));
}

void LOCALTIME(SYSTEMTIME* out, double now, LOCALCLOCK* clock) {
    double whole = floor(now);
    time_t seconds = static_cast<time_t>(whole);
    struct tm local;
    localtime_r(&seconds, &local);
    out->wYear = static_cast<WORD>(local.tm_year + 1900);
    out->wMonth = static_cast<WORD>(local.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    out->wDay = static_cast<WORD>(local.tm_mday);
    out->wHour = static_cast<WORD>(local.tm_hour);
    out->wMinute = static_cast<WORD>(local.tm_min);
    out->wSecond = static_cast<WORD>(local.tm_sec);

    // Calibration runs only until dSecond is set. It happens when a reading's seconds are the
    // previous call's plus one, wrapping 59 to 0. For example, 41 followed by 42 at timer 1000.37
    // sets dSecond to 1000.37.
    if (clock->dSecond == 0) {
        if (clock->seen_before && out->wSecond == (clock->PrevSecond + 1) % 60) clock->dSecond = now;
        clock->PrevSecond = out->wSecond;
        clock->seen_before = true;
    }
    if (clock->dSecond == 0) {
        // Not calibrated yet: the timer's own fraction of the second.
        out->wMilliseconds = static_cast<WORD>((now - whole) * 1000.0);
        return;
    }
    // Timing is measured from the calibrated second. At 1001.90 with dSecond 1000.37, elapsed is
    // 1530 and the milliseconds are 530.
    int64_t elapsed = static_cast<int64_t>(nearbyint((now - clock->dSecond) * 1000.0));
    // The double modulo keeps the result in 0..999 even for a reading earlier than dSecond: -250
    // gives -250, then 750.
    out->wMilliseconds = static_cast<WORD>(((elapsed % 1000) + 1000) % 1000);
}

extern "C" {

GUESTCALL DWORD GetTickCount() {
    return TICKCOUNT(TIMER(), G_DSTARTTIME);
}

GUESTCALL void GetLocalTime(void* lpSystemTime) {
    // One clock is shared by every call from every thread, so calibration happens once for the
    // program.
    static LOCALCLOCK clock;
    CHECK_WRITABLE_BYTES(lpSystemTime, sizeof(SYSTEMTIME), STOP_PROGRAM);
    LOCALTIME(static_cast<SYSTEMTIME*>(lpSystemTime), TIMER(), &clock);
}
}
