/* Files the guest wrote and never closed are complete on disk however the program ends.
 * Each case writes OUT.DAT (10000 bytes, more than one stream buffer, so that only its end
 * is still buffered) and LOG.TXT (a few bytes, all still buffered), closes neither and
 * ends the program one way. The case is named in case.txt. */
#include <windows.h>

#include "guest.h"
#include "guestcase.h"

static void write_files(void) {
    static unsigned char data[10000];
    DWORD n;
    for (unsigned i = 0; i < sizeof data; i++) data[i] = (unsigned char)(i * 7 % 251);
    HANDLE out = CreateFileA("OUT.DAT", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    HANDLE log = CreateFileA("LOG.TXT", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    WriteFile(out, data, 6000, &n, NULL);
    WriteFile(out, data + 6000, 4000, &n, NULL);
    WriteFile(log, "written and never closed\n", 25, &n, NULL);
}

static volatile LONG thread_done;

static DWORD WINAPI recorded_game_thread(void* parameter) {
    return (DWORD)parameter;
}

/* Runs routine on a real thread: the first CreateThread is only recorded. */
static void run_on_thread(LPTHREAD_START_ROUTINE routine) {
    CreateThread(NULL, 0, recorded_game_thread, NULL, 0, NULL);
    CreateThread(NULL, 0, routine, NULL, 0, NULL);
}

static DWORD WINAPI exit_process_7(void* unused) {
    (void)unused;
    ExitProcess(7);
    return 0;
}

static DWORD WINAPI fatal_stop(void* unused) {
    (void)unused;
    GetSystemMetrics(SM_CXFULLSCREEN);
    return 0;
}

static DWORD WINAPI write_then_signal(void* unused) {
    (void)unused;
    write_files();
    __sync_lock_test_and_set(&thread_done, 1);
    return 0;
}

static void wait_forever(void) {
    for (;;) Sleep(10);
}

static void returns_from_start(void) { write_files(); }  /* _start returns 0 */
static void exit_process(void) { write_files(); ExitProcess(7); }
static void fatal_stop_on_main(void) { write_files(); fatal_stop(NULL); }
static void unimplemented_entry(void) { write_files(); GetStdHandle(STD_OUTPUT_HANDLE); }
static void message_box(void) { write_files(); MessageBoxA(NULL, "Disk full", "Vantor Cup", MB_OK); }
static void exit_process_on_thread(void) { write_files(); run_on_thread(exit_process_7); wait_forever(); }
static void fatal_stop_on_thread(void) { write_files(); run_on_thread(fatal_stop); wait_forever(); }
static void written_on_thread(void) {
    run_on_thread(write_then_signal);
    while (!thread_done) Sleep(1);
    ExitProcess(7);
}

#define CASE(name) {#name, name}
static const struct guest_case cases[] = {
    CASE(returns_from_start), CASE(exit_process), CASE(fatal_stop_on_main), CASE(unimplemented_entry),
    CASE(message_box), CASE(exit_process_on_thread), CASE(fatal_stop_on_thread), CASE(written_on_thread),
};

int _start(void) {
    char name[32] = {0};
    DWORD n = 0;
    HANDLE f = CreateFileA("case.txt", GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ReadFile(f, name, sizeof name - 1, &n, NULL);
    CloseHandle(f);
    if (strcmp(name, "returns_from_start") == 0) {
        returns_from_start();
        return 0;
    }
    run_named_case(cases, sizeof cases / sizeof cases[0]);
    return 0;
}
