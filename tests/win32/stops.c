/* Argument values and calls the platform does not handle: each case makes one such call,
 * which must print its message, wait for the operator and end the program with status 0.
 * The case is named in case.txt; T.DAT exists in the working directory. */
#include <windows.h>

#include "guest.h"
#include "guestcase.h"

/* Every read or write below moves only 1 or 4 bytes. */
static char buf[16];
/* The count output for calls whose count pointer is not the argument under test. */
static DWORD n;
/* A zeroed structure; read_overlapped and write_overlapped pass its address as the argument under
   test. */
static OVERLAPPED overlapped;
/* nLength is set, with no descriptor and no inheritance; any non-null security argument is one of
   the cases. */
static SECURITY_ATTRIBUTES security = {sizeof(SECURITY_ATTRIBUTES), NULL, FALSE};
static LONG high;

static HANDLE open_t(void) {
    return CreateFileA("T.DAT", GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}

/* Returns the value of a handle that is already closed, so the read, write, size and close cases
   get a stale handle. */
static HANDLE closed_handle(void) {
    HANDLE f = open_t();
    CloseHandle(f);
    return f;
}

/* A search handle: valid for the find entries, but not an open file. */
static HANDLE search_handle(void) {
    WIN32_FIND_DATAA fd;
    return FindFirstFileA("T.DAT", &fd);
}

/* The thread ends at once; read_thread then passes the thread's handle to ReadFile. */
static DWORD WINAPI returns_at_once(void* parameter) {
    return (DWORD)parameter;
}

/* CreateFileA: refused dispositions and attributes (traced), refused access combinations,
 * and the arguments checked only after the open. */
static void create_new(void) { CreateFileA("X.DAT", GENERIC_READ, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL); }
/* Combines several odd arguments at once: share mode 1, a security pointer of 0x10, the archive
   attribute 0x20 and a template of 0x30. */
static void truncate_existing(void) { CreateFileA("Y.DAT", GENERIC_WRITE, 1, (void*)0x10, TRUNCATE_EXISTING, 0x20, (HANDLE)0x30); }
static void flags_archive(void) { CreateFileA("T.DAT", GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_ARCHIVE, NULL); }
static void flags_zero(void) { CreateFileA("T.DAT", 0, 0, NULL, OPEN_EXISTING, 0, NULL); }
/* 0x81 is FILE_ATTRIBUTE_READONLY together with FILE_ATTRIBUTE_NORMAL. */
static void flags_rw(void) { CreateFileA("T.DAT", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS, 0x81, NULL); }
/* 0x100 is FILE_ATTRIBUTE_TEMPORARY. */
static void flags_other_access(void) { CreateFileA("T.DAT", GENERIC_EXECUTE, 0, NULL, CREATE_ALWAYS, 0x100, NULL); }
static void create_always_read(void) { CreateFileA("C1.DAT", GENERIC_READ, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL); }
static void create_always_rw(void) { CreateFileA("C1.DAT", GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL); }
static void open_existing_write(void) { CreateFileA("T.DAT", GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL); }
static void open_always_read(void) { CreateFileA("C1.DAT", GENERIC_READ, 0, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL); }
static void open_always_write(void) { CreateFileA("C1.DAT", GENERIC_WRITE, 0, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL); }
static void access_zero(void) { CreateFileA("C1.DAT", 0, 0, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL); }
static void access_execute(void) { CreateFileA("T.DAT", GENERIC_EXECUTE, 1, &security, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL); }
/* This case and the three after it vary one argument (share mode, security attributes or template
   handle) while the other arguments are accepted ones. */
static void share_truncates_first(void) { CreateFileA("T.DAT", GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL); }
static void share_read(void) { CreateFileA("T.DAT", GENERIC_READ, FILE_SHARE_READ, &security, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, (HANDLE)4); }
static void security_attributes(void) { CreateFileA("T.DAT", GENERIC_READ, 0, &security, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, (HANDLE)4); }
static void template_file(void) { CreateFileA("TPL.DAT", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, (HANDLE)4); }

/* The stream entries: their own guards in order, then handles that are not open files. */
static void read_overlapped(void) { ReadFile(INVALID_HANDLE_VALUE, buf, 1, NULL, &overlapped); }
/* Several of these carry more than one bad argument; read_overlapped, for example, has an invalid
   handle, a null count and an OVERLAPPED. Which message appears depends on the order in which the
   entry checks them. */
static void read_null_count(void) { ReadFile(NULL, buf, 1, NULL, NULL); }
static void read_invalid(void) { ReadFile(INVALID_HANDLE_VALUE, buf, 1, &n, NULL); }
static void read_null(void) { ReadFile(NULL, buf, 1, &n, NULL); }
static void read_closed(void) { ReadFile(closed_handle(), buf, 1, &n, NULL); }
static void read_search(void) { ReadFile(search_handle(), buf, 1, &n, NULL); }
static void read_thread(void) {
    HANDLE game = CreateThread(NULL, 0, returns_at_once, NULL, 0, NULL);
    ReadFile(game, buf, 1, &n, NULL);
}
static void write_overlapped(void) { WriteFile(NULL, buf, 1, NULL, &overlapped); }
static void write_null(void) { WriteFile(NULL, buf, 1, NULL, NULL); }
/* The handle is a real open file, so the null count pointer is the only bad argument. */
static void write_null_count(void) { WriteFile(open_t(), buf, 1, NULL, NULL); }
static void write_invalid(void) { WriteFile(INVALID_HANDLE_VALUE, buf, 1, &n, NULL); }
static void write_closed(void) { WriteFile(closed_handle(), buf, 1, &n, NULL); }
/* Gives the write-buffer cases a writable handle, so only the buffer pointer is bad. */
static HANDLE create_w(void) {
    return CreateFileA("W.DAT", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
}
static void read_null_buffer(void) { ReadFile(open_t(), NULL, 4, &n, NULL); }
static void read_foreign_buffer(void) { ReadFile(open_t(), (void*)0x10, 4, &n, NULL); }
static void write_null_buffer(void) { WriteFile(create_w(), NULL, 4, &n, NULL); }
static void write_foreign_buffer(void) { WriteFile(create_w(), (void*)0xFFFFF000u, 4, &n, NULL); }
static void find_null_result(void) { FindFirstFileA("T.DAT", NULL); }
/* 7 is outside FILE_BEGIN to FILE_END (0 to 2); the high-part pointer is the only difference from
   seek_null. */
static void seek_high(void) { SetFilePointer(NULL, 0, &high, 7); }
static void seek_null(void) { SetFilePointer(NULL, 0, NULL, 7); }
/* Method 3 is also out of range; seek_invalid then uses a valid method with the invalid handle. */
static void seek_method(void) { SetFilePointer(INVALID_HANDLE_VALUE, 0, NULL, 3); }
static void seek_invalid(void) { SetFilePointer(INVALID_HANDLE_VALUE, 0, NULL, FILE_BEGIN); }
static void size_null(void) { GetFileSize(NULL, NULL); }
static void size_invalid(void) { GetFileSize(INVALID_HANDLE_VALUE, NULL); }
static void size_closed(void) { GetFileSize(closed_handle(), NULL); }
static void close_null(void) { CloseHandle(NULL); }
static void close_twice(void) { CloseHandle(closed_handle()); }
static void close_search(void) { CloseHandle(search_handle()); }

/* Threads. */
static void exit_main_thread(void) { ExitThread(3); }
/* The new thread may not have run when the main thread exits. */
static void exit_before_game_thread_runs(void) {
    CreateThread(NULL, 0, returns_at_once, NULL, 0, NULL);
    ExitThread(0);
}
/* A thread with a null start routine. */
static void thread_without_routine(void) { CreateThread(NULL, 0, NULL, NULL, 0, NULL); }

/* The rest. */
static void metrics(void) { GetSystemMetrics(SM_CXFULLSCREEN); }
static void message_box(void) { MessageBoxA(NULL, "Insert the game CD", "Vantor Cup", MB_OK); }
static void unimplemented(void) { GetStdHandle(STD_OUTPUT_HANDLE); }

#define CASE(name) {#name, name}
/* The string in case.txt must equal one of these names. */
static const struct guest_case cases[] = {
    CASE(create_new), CASE(truncate_existing), CASE(flags_archive), CASE(flags_zero), CASE(flags_rw),
    CASE(flags_other_access), CASE(create_always_read), CASE(create_always_rw), CASE(open_existing_write),
    CASE(open_always_read), CASE(open_always_write), CASE(access_zero), CASE(access_execute),
    CASE(share_truncates_first), CASE(share_read), CASE(security_attributes), CASE(template_file),
    CASE(read_overlapped), CASE(read_null_count), CASE(read_invalid), CASE(read_null), CASE(read_closed),
    CASE(read_search), CASE(read_thread), CASE(write_overlapped), CASE(write_null), CASE(write_null_count),
    CASE(write_invalid), CASE(write_closed), CASE(read_null_buffer), CASE(read_foreign_buffer),
    CASE(write_null_buffer), CASE(write_foreign_buffer), CASE(find_null_result), CASE(seek_high), CASE(seek_null), CASE(seek_method),
    CASE(seek_invalid), CASE(size_null), CASE(size_invalid), CASE(size_closed), CASE(close_null),
    CASE(close_twice), CASE(close_search), CASE(exit_main_thread), CASE(exit_before_game_thread_runs),
    CASE(thread_without_routine), CASE(metrics), CASE(message_box), CASE(unimplemented),
};

int _start(void) {
    run_named_case(cases, sizeof cases / sizeof cases[0]);
    return 0;
}
