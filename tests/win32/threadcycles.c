/* Thread slots under churn: 4 guest threads each create and end CYCLES threads, half of
 * which leave through ExitThread from a nested call, while the host reuses the identities of
 * ended threads. Every thread must end in its own slot: a crash, a thread that runs twice or
 * an ExitThread that returns is a failure. CYCLES comes from cycles.txt (default 300); at
 * the end the guest writes "children N" to Done.txt, so a run that ended early shows. Built
 * twice: with the counters beside the code, as a game's image may have them, and apart. */
#include <windows.h>

#include "guest.h"

#define CREATORS 4
#define MAX_CYCLES 100000

#ifdef DATA_APART
/* Pushes the counters below onto pages of their own, away from the code all threads run:
 * qemu-i386 crashes when threads write to the page their code runs from while others run it. */
volatile char data_apart[8192] = {1};
#endif
static volatile LONG children_run, creators_ended, exit_returned, go;
static LONG cycles = 300;

static void read_cycles(void) {
    char text[16] = {0};
    DWORD got = 0;
    HANDLE f = CreateFileA("cycles.txt", GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) return;
    ReadFile(f, text, sizeof text - 1, &got, NULL);
    CloseHandle(f);
    LONG n = 0;
    for (DWORD i = 0; i < got && text[i] >= '0' && text[i] <= '9'; i++) n = n * 10 + (text[i] - '0');
    if (n > 0 && n <= MAX_CYCLES) cycles = n;
}

static DWORD WINAPI recorded_only(void* unused) {
    (void)unused;
    return 0;
}

static void __attribute__((noinline)) leave(DWORD code) {
    ExitThread(code);
    __sync_fetch_and_add(&exit_returned, 1);
}

static DWORD WINAPI child(void* parameter) {
    DWORD index = (DWORD)parameter;
    __sync_fetch_and_add(&children_run, 1);
    if (index & 1) leave(index);
    return index;
}

static DWORD WINAPI creator(void* unused) {
    (void)unused;
    while (!go) Sleep(1);  /* all creators hold their slots before the children take the rest */
    for (LONG i = 0; i < cycles; i++)
        while (!CreateThread(NULL, 0, child, (void*)i, 0, NULL)) Sleep(0);
    __sync_fetch_and_add(&creators_ended, 1);
    return 0;
}

int _start(void) {
    read_cycles();
    CreateThread(NULL, 0, recorded_only, NULL, 0, NULL);  /* the game thread: never started */
    for (int c = 0; c < CREATORS; c++) ok(CreateThread(NULL, 0, creator, NULL, 0, NULL) != NULL, "creator %d", c);
    go = 1;
    LONG total = CREATORS * cycles;
    for (int waits = 0; waits < 60000 && (creators_ended < CREATORS || children_run < total); waits++) Sleep(10);
    /* The last children may still be between their count and their end. */
    Sleep(100);
    ok(creators_ended == CREATORS, "creators ended: %d", creators_ended);
    ok(children_run == total, "children run: %d of %d", children_run, total);
    ok(exit_returned == 0, "ExitThread returned %d times", exit_returned);
    char done[32];
    DWORD written = 0;
    int len = guest_format(done, sizeof done, "children %d", (int)children_run);
    HANDLE f = CreateFileA("done.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ok(f != INVALID_HANDLE_VALUE && WriteFile(f, done, len, &written, NULL), "done.txt not written");
    CloseHandle(f);
    guest_finish();
}
