/* Every byte WriteFile acknowledged reaches the disk whatever ends the program, and a write
 * the disk cannot take is told. The guest writes numbered records of 37 bytes (test_keeping.py
 * computes the same bytes) and never closes its files unless the case says so. The case is
 * named in case.txt. */
#include <windows.h>

#include "guest.h"
#include "guestcase.h"

#define RECORD 37
#define RECORDS 1000

static void make_record(unsigned i, unsigned char* r) {
    for (unsigned k = 0; k < RECORD; k++) r[k] = (unsigned char)(i * 31 + k * 7);
}

static HANDLE create(const char* name) {
    return CreateFileA(name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
}

static int exists(const char* name) {
    HANDLE f = CreateFileA(name, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) return 0;
    CloseHandle(f);
    return 1;
}

static void write_records(HANDLE f, unsigned first, unsigned count) {
    unsigned char r[RECORD];
    DWORD n;
    for (unsigned i = first; i < first + count; i++) {
        make_record(i, r);
        ok(WriteFile(f, r, RECORD, &n, NULL) && n == RECORD, "record %u: %u bytes", i, n);
    }
}

/* The test waits for this file before it acts; creating it takes effect at once. */
static void ready(void) {
    CloseHandle(create("READY.TXT"));
}

/* SIGTERM, SIGINT or SIGHUP come while the game runs. */
static void wait_for_signal(void) {
    HANDLE save = create("SAVE.DAT");
    HANDLE log = create("LOG.TXT");
    DWORD n;
    write_records(save, 0, RECORDS);
    WriteFile(log, "written and never closed\n", 25, &n, NULL);
    ready();
    for (;;) Sleep(10);
}

/* The reader of standard output goes away; every look for STOP.TXT prints a line. */
static void reader_goes_away(void) {
    HANDLE save = create("SAVE.DAT");
    write_records(save, 0, RECORDS / 2);
    ready();
    while (!exists("STOP.TXT")) Sleep(5);
    write_records(save, RECORDS / 2, RECORDS / 2);
    ExitProcess(5);
}

/* FULL\SAVE.DAT on a file system (or under a file size limit) with room for part of the
 * records: every record is acknowledged whole until one is short, which is told with the
 * count written; nothing is acknowledged after it. RESULT.TXT says what the guest saw. */
static void disk_full(void) {
    HANDLE save = create("FULL\\SAVE.DAT");
    unsigned char r[RECORD];
    DWORD n = 0, acknowledged = 0, short_count = RECORD, after = 99;
    BOOL result = TRUE, after_result = TRUE;
    unsigned i;
    ok(save != INVALID_HANDLE_VALUE, "FULL\\SAVE.DAT not created");
    for (i = 0; i < RECORDS && result; i++) {
        make_record(i, r);
        result = WriteFile(save, r, RECORD, &n, NULL);
        acknowledged += n;
        if (!result) short_count = n;
    }
    ok(!result, "all %u records acknowledged", i);
    ok(short_count < RECORD, "short write of %u bytes", short_count);
    after_result = WriteFile(save, r, RECORD, &after, NULL);
    ok(!after_result && after == 0, "a write after the disk filled: %#x, %u bytes", after_result, after);
    ok(CloseHandle(save) != FALSE, "CloseHandle after a short write");
    {
        char text[64];
        HANDLE out = create("RESULT.TXT");
        int length = guest_format(text, sizeof text, "%u %u", (unsigned)acknowledged, i);
        WriteFile(out, text, (DWORD)length, &n, NULL);
        CloseHandle(out);
    }
    guest_finish();
}

/* Creations that fail say why, and make nothing. */
static void failed_creations(void) {
    static char long_name[300];
    memset(long_name, 'L', sizeof long_name - 1);
    ok(create("NODIR\\SAVE.DAT") == INVALID_HANDLE_VALUE, "created under a missing directory");
    ok(create(long_name) == INVALID_HANDLE_VALUE, "created a name of 299 characters");
    ok(create("README.TXT\\SAVE.DAT") == INVALID_HANDLE_VALUE, "created under a file");
    guest_finish();
}

#define CASE(name) {#name, name}
static const struct guest_case cases[] = {
    CASE(wait_for_signal), CASE(reader_goes_away), CASE(disk_full), CASE(failed_creations),
};

int _start(void) {
    run_named_case(cases, sizeof cases / sizeof cases[0]);
    return 0;
}
