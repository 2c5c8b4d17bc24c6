/* Time, system information and the minor entries: the tick count, the local time, waits,
 * the volume, the user name, the fixed answers, the registry and aux entries, and the
 * layout of SYSTEMTIME. The first local time read is written to TIME.BIN for comparison
 * with the host's clock. */
#include <windows.h>
#include <dplay.h>
#include <stddef.h>

#include "guest.h"

/* The platform's TRUE with all bits set, as returned by GetVolumeInformationA and GetUserNameA. */
#define WIN_TRUE 0xFFFFFFFFu

/* The old name the game links against; the headers only declare the A and W forms. */
HRESULT WINAPI DirectPlayEnumerate(LPDPENUMDPCALLBACKA, LPVOID);

/* Counts calls to count_callback; fixed_answers expects it to stay 0. */
static int callbacks;

static BOOL FAR PASCAL count_callback(LPGUID guid, LPSTR name, DWORD major, DWORD minor, LPVOID context) {
    (void)guid, (void)name, (void)major, (void)minor, (void)context;
    callbacks++;
    /* Returning TRUE asks for the enumeration to go on, so every call would add one. */
    return TRUE;
}

/* Checks bytes[from] to bytes[to - 1]; an empty range gives 1. user_name checks the zeros from 6
   to 256 and the untouched 'X' bytes from 256 to 260. */
static int filled_with(const char* bytes, char value, int from, int to) {
    for (int i = from; i < to; i++)
        if (bytes[i] != value) return 0;
    return 1;
}

/* TIME.BIN holds the raw structure: eight WORDs in 16 bytes, with wDayOfWeek at 4, wSecond at 12
   and wMilliseconds at 14. */
static void systemtime_layout(void) {
    ok(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME is %u bytes", (unsigned)sizeof(SYSTEMTIME));
    ok(offsetof(SYSTEMTIME, wDayOfWeek) == 4, "wDayOfWeek at %u", (unsigned)offsetof(SYSTEMTIME, wDayOfWeek));
    ok(offsetof(SYSTEMTIME, wSecond) == 12, "wSecond at %u", (unsigned)offsetof(SYSTEMTIME, wSecond));
    ok(offsetof(SYSTEMTIME, wMilliseconds) == 14, "wMilliseconds at %u", (unsigned)offsetof(SYSTEMTIME, wMilliseconds));
}

static int in_range(const SYSTEMTIME* st) {
    /* wYear is not checked, and a second of 60 counts as out of range. */
    return st->wMonth >= 1 && st->wMonth <= 12 && st->wDayOfWeek <= 6 && st->wDay >= 1 && st->wDay <= 31 &&
           st->wHour < 24 && st->wMinute < 60 && st->wSecond < 60 && st->wMilliseconds < 1000;
}

static void local_time(void) {
    SYSTEMTIME st;
    DWORD n;
    GetLocalTime(&st);
    ok(in_range(&st), "local time %u-%u-%u %u:%u:%u.%u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
       st.wSecond, st.wMilliseconds);
    HANDLE f = CreateFileA("TIME.BIN", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    /* Writes the 16 bytes exactly as laid out in memory. */
    WriteFile(f, &st, sizeof st, &n, NULL);
    CloseHandle(f);

    /* Across the next change of seconds (where the milliseconds are calibrated) every
     * reading stays a valid time. */
    WORD first = st.wSecond;
    DWORD start = GetTickCount();
    int changed = 0, valid = 1;
    /* Stops after 2500 ms or after the second changes twice. Starting at second 10, the readings
       11 and 12 end the loop. */
    while (GetTickCount() - start < 2500 && changed < 2) {
        GetLocalTime(&st);
        valid &= in_range(&st);
        if (st.wSecond != first) changed++, first = st.wSecond;
    }
    ok(changed >= 1, "the seconds did not change in 2.5 s");
    ok(valid, "a reading was out of range");
}

static void tick_count_and_waits(void) {
    DWORD t = GetTickCount();
    Sleep(INFINITE);  /* 0 and every value from 0x80000000 up return at once */
    Sleep(0x80000000);
    Sleep(0);
    /* The clock is read again, so the checks below time only the waits that follow. */
    t = GetTickCount();
    Sleep(999);
    DWORD waited = GetTickCount() - t;
    /* 998 leaves one millisecond for the tick count's granularity. */
    ok(waited >= 998, "Sleep(999) waited %u ms", waited);
    t = GetTickCount();
    Sleep(1000);
    waited = GetTickCount() - t;
    /* Sleep(1000) is held only to 49 ms, far below the bound for 999. */
    ok(waited >= 49, "Sleep(1000) waited %u ms", waited);
    /* Waits on the current thread's handle; the checks below expect WAIT_OBJECT_0 after at least
       99 ms. */
    HANDLE handles[1] = {GetCurrentThread()};
    t = GetTickCount();
    DWORD r = WaitForMultipleObjects(1, handles, TRUE, INFINITE);
    waited = GetTickCount() - t;
    ok(r == WAIT_OBJECT_0, "WaitForMultipleObjects: %u", r);
    ok(waited >= 99, "WaitForMultipleObjects waited %u ms", waited);
}

static void volume(void) {
    char name[8], fs[8];
    DWORD serial = 5, flags = 5, max_component = 5;
    /* Filling with 'X' shows exactly how many bytes each call writes. */
    memset(name, 'X', sizeof name);
    memset(fs, 'X', sizeof fs);
    /* The name gets 3 bytes and the file-system name 8; the serial and flags are overwritten,
       while max_component keeps its 5. */
    ok(GetVolumeInformationA("D:\\", name, 3, &serial, &max_component, &flags, fs, 8) == WIN_TRUE, "volume");
    ok(memcmp(name, "GamXXXXX", 8) == 0, "3-byte volume name '%s'", name);  /* not terminated */
    ok(memcmp(fs, "NTFS\0\0\0\0", 8) == 0, "file system name");
    ok(serial == 0 && flags == 0xFFFFFFFF && max_component == 5, "serial %u, flags %#x, max %u", serial, flags,
       max_component);
    memset(name, 'X', sizeof name);
    memset(fs, 'X', sizeof fs);
    /* With 8 bytes the name is followed by zeros; with 4 the file-system name has no terminator. */
    ok(GetVolumeInformationA(NULL, name, 8, NULL, NULL, NULL, fs, 4) == WIN_TRUE, "volume, null outputs");
    ok(memcmp(name, "Games\0\0\0", 8) == 0, "volume name");
    ok(memcmp(fs, "NTFSXXXX", 8) == 0, "4-byte file system name");
    ok(GetVolumeInformationA(NULL, NULL, 0, NULL, NULL, NULL, NULL, 0) == WIN_TRUE, "volume, nothing asked");
}

static void user_name(void) {
    char user[260];
    /* The buffer has 260 bytes but claims 256, so bytes 256 to 259 must stay 'X' and size must
       come back unchanged. */
    DWORD size = 256;
    memset(user, 'X', sizeof user);
    ok(GetUserNameA(user, &size) == WIN_TRUE, "GetUserNameA");
    ok(strcmp(user, "Quenby") == 0 && filled_with(user, 0, 6, 256) && filled_with(user, 'X', 256, 260),
       "user name buffer");
    ok(size == 256, "size changed to %u", size);
}

static void fixed_answers(void) {
    /* The result column is never read; the results are taken into a separate array in the same
       order as these rows. */
    static const struct {
        const char* call;
        DWORD result;
        DWORD expected;
    } answers[] = {
        {"GetSystemMetrics(SM_CXSCREEN)", 0, 800},
        {"GetSystemMetrics(SM_CYSCREEN)", 0, 600},
        {"GetKeyboardType(0)", 0, 4},
        {"GetKeyboardType(1)", 0, 1},
        {"GetKeyboardType(2)", 0, 4},
        {"GetKeyboardType(3)", 0, 0},
        {"GetKeyboardType(-1)", 0, 0},
        {"GetDriveTypeA", 0, DRIVE_CDROM},
        {"GetDriveTypeA(NULL)", 0, DRIVE_CDROM},
        {"GetSystemDefaultLCID", 0, 0},
        {"SetErrorMode", 0, 0},
        {"LoadIconA", 0, 0},
        {"GetStockObject", 0, 0},
        {"mciSendCommandA", 0, 0},
        {"GetModuleHandleA(NULL)", 0, 0x400000},
        {"GetModuleHandleA(KERNEL32.DLL)", 0, 0},
    };
    /* Each initializer must sit at the index of its row in answers. */
    DWORD results[sizeof answers / sizeof answers[0]] = {
        GetSystemMetrics(SM_CXSCREEN),
        GetSystemMetrics(SM_CYSCREEN),
        GetKeyboardType(0),
        GetKeyboardType(1),
        GetKeyboardType(2),
        GetKeyboardType(3),
        GetKeyboardType(-1),
        GetDriveTypeA("C:\\"),
        GetDriveTypeA(NULL),
        GetSystemDefaultLCID(),
        SetErrorMode(SEM_FAILCRITICALERRORS),
        (DWORD)LoadIconA(NULL, IDI_APPLICATION),
        (DWORD)GetStockObject(BLACK_BRUSH),
        mciSendCommandA(1, 0x803 /* MCI_OPEN */, 0, 0),
        (DWORD)GetModuleHandleA(NULL),
        (DWORD)GetModuleHandleA("KERNEL32.DLL"),
    };
    for (unsigned i = 0; i < sizeof answers / sizeof answers[0]; i++)
        ok(results[i] == answers[i].expected, "%s: %#x, expected %#x", answers[i].call, results[i], answers[i].expected);

    /* The 7s show whether the call wrote any of its outputs despite failing. */
    DWORD space[4] = {7, 7, 7, 7};
    ok(GetDiskFreeSpaceA("C:\\", &space[0], &space[1], &space[2], &space[3]) == FALSE, "GetDiskFreeSpaceA");
    ok(space[0] == 7 && space[1] == 7 && space[2] == 7 && space[3] == 7, "GetDiskFreeSpaceA wrote its outputs");

    ok(DirectPlayEnumerate(count_callback, NULL) == DP_OK, "DirectPlayEnumerate");
    ok(callbacks == 0, "DirectPlayEnumerate called back %d times", callbacks);
    /* play starts at 1 so that a write of NULL can be seen; the call itself must return 1. */
    LPDIRECTPLAY play = (LPDIRECTPLAY)1;
    ok(DirectPlayCreate(NULL, &play, NULL) == 1 && play == NULL, "DirectPlayCreate: %p", play);

    WIN32_FIND_DATAA fd;
    ok(FindFirstFileA("NOPE*.X", &fd) == INVALID_HANDLE_VALUE, "NOPE*.X found");
    ok(GetLastError() == ERROR_NO_MORE_FILES, "GetLastError %u", GetLastError());
}

static void registry_and_aux(void) {
    /* The key starts at 0x5555 to show that RegOpenKeyA does not write it; the calls after it use
       that value unchanged. */
    HKEY key = (HKEY)0x5555;
    DWORD best = 42, volume = 77;
    char caps[64];
    memset(caps, 'X', sizeof caps);
    ok(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Vantor", &key) == ERROR_ACCESS_DENIED, "RegOpenKeyA");
    ok(key == (HKEY)0x5555, "RegOpenKeyA wrote the key %p", key);
    ok(RegSetValueExA(key, "Best", 0, REG_DWORD, (BYTE*)&best, sizeof best) == ERROR_ACCESS_DENIED, "RegSetValueExA");
    ok(RegCloseKey(key) == ERROR_ACCESS_DENIED, "RegCloseKey");
    ok(auxGetNumDevs() == 0, "auxGetNumDevs");
    ok(auxSetVolume(0, 0xFFFF) == 0, "auxSetVolume");
    /* volume starts at 77, which must survive the call. */
    ok(auxGetVolume(0, &volume) == 0 && volume == 77, "auxGetVolume wrote %u", volume);
    ok(auxGetDevCapsA(0, (LPAUXCAPSA)caps, sizeof caps) == 0 && filled_with(caps, 'X', 0, sizeof caps),
       "auxGetDevCapsA");
}

int _start(void) {
    DWORD at_start = GetTickCount();
    /* The tick count must start below 30 s. */
    ok(at_start < 30000, "tick count at start %u", at_start);
    systemtime_layout();
    /* Runs early, so the time in TIME.BIN is read soon after the program starts. */
    local_time();
    tick_count_and_waits();
    volume();
    user_name();
    fixed_answers();
    registry_and_aux();
    guest_finish();
}
