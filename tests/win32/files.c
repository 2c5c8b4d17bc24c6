/* The file entries as the game uses them: opening under each disposition and access,
 * reading, writing, seeking, sizes, closing, deleting, and the one-match directory search.
 * The fixture (test_files.py) holds data/tracks/T1.BIN, readme.txt, SAVE/A.DAT, SAVE/b.dat,
 * SUBDIR/INNER.TXT, .HIDDEN, LONGNAME_ABCDEFGHIJ.DAT, RW.DAT, TRUNC.DAT, SLOTS/notes.txt and a
 * pipe PIPE. */
#include <windows.h>
#include <stddef.h>

#include "guest.h"

/* Each section checks the file entries through ok(), and _start runs them in a fixed order:
   layout, dot names, reading, searching, writing, deleting. The order matters because deleting
   removes SAVE\SLOT1.DAT, which writing creates, and writing makes SLOTS\SLOT1.DAT just before it
   searches for it. Successful calls are compared with WIN_TRUE, all 32 bits set, so a platform
   that returns 1 for success fails these checks. Handles are judged by is_file_handle, whose bit-0
   rule matches the CloseHandle checks at the end of writing. */
#define WIN_TRUE 0xFFFFFFFFu

/* Sharing, security, attributes and template are fixed, so each test varies only the name, access
   and disposition. */
static HANDLE open_file(const char* name, DWORD access, DWORD disposition) {
    return CreateFileA(name, access, 0, NULL, disposition, FILE_ATTRIBUTE_NORMAL, NULL);
}

/* A usable file handle is neither INVALID_HANDLE_VALUE nor NULL and has bit 0 clear; values with
   bit 0 set are the ones CloseHandle accepts without effect at the end of writing. */
static int is_file_handle(HANDLE h) {
    return h != INVALID_HANDLE_VALUE && h != NULL && ((DWORD)h & 1) == 0;
}

/* Reads the whole rest of a file into buf (terminated) and returns the count. */
static DWORD read_rest(HANDLE f, char* buf, DWORD size) {
    /* n starts at 0, so a failed read still leaves an empty string in buf. */
    DWORD n = 0;
    /* At most size - 1 bytes are read so the terminator always fits: with the 16-byte buffers
       below, at most 15 bytes come back. */
    ReadFile(f, buf, size - 1, &n, NULL);
    buf[n] = 0;
    return n;
}

/* The expected offsets follow from the layout: cFileName starts at 44 and holds 260 bytes, ending
   at 304, where the 14-byte cAlternateFileName begins; 318 bytes round up to 320 for 4-byte
   alignment. */
static void find_data_layout(void) {
    ok(sizeof(WIN32_FIND_DATAA) == 320, "WIN32_FIND_DATAA is %u bytes", (unsigned)sizeof(WIN32_FIND_DATAA));
    ok(offsetof(WIN32_FIND_DATAA, nFileSizeHigh) == 28, "nFileSizeHigh at %u", (unsigned)offsetof(WIN32_FIND_DATAA, nFileSizeHigh));
    ok(offsetof(WIN32_FIND_DATAA, nFileSizeLow) == 32, "nFileSizeLow at %u", (unsigned)offsetof(WIN32_FIND_DATAA, nFileSizeLow));
    ok(offsetof(WIN32_FIND_DATAA, cFileName) == 44, "cFileName at %u", (unsigned)offsetof(WIN32_FIND_DATAA, cFileName));
    ok(offsetof(WIN32_FIND_DATAA, cAlternateFileName) == 304, "cAlternateFileName at %u",
       (unsigned)offsetof(WIN32_FIND_DATAA, cAlternateFileName));
}

/* Every name here must fail to open, .HIDDEN included, although searching later finds .HIDDEN
   through FindFirstFileA, so opening and searching are expected to treat it differently. */
static void dot_names(void) {
    static const char* const names[] = {".\\DATA.BIN", ".", "..", ".HIDDEN"};
    for (unsigned i = 0; i < sizeof names / sizeof names[0]; i++) {
        HANDLE f = CreateFileA(names[i], GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        ok(f == INVALID_HANDLE_VALUE, "%s opened: %p", names[i], f);
    }
}

static void reading(void) {
    char buf[16];
    /* Both start at 99 so the checks prove that the calls overwrite them. */
    DWORD n = 99, high = 99;
    /* The reads below show T1.BIN as the ten bytes 0123456789. */
    HANDLE f = open_file("DATA\\TRACKS\\T1.BIN", GENERIC_READ, OPEN_EXISTING);
    ok(is_file_handle(f), "T1.BIN handle %p", f);
    BOOL r = ReadFile(f, buf, 4, &n, NULL);
    ok(r == WIN_TRUE && n == 4 && memcmp(buf, "0123", 4) == 0, "first read: %#x, %u bytes", r, n);
    DWORD size = GetFileSize(f, &high);
    ok(size == 10 && high == 0, "size %u, high word %u", size, high);
    /* After the 4-byte read the position is 4; reading 45 next proves GetFileSize left it there. */
    ok(ReadFile(f, buf, 2, &n, NULL) == WIN_TRUE && n == 2 && memcmp(buf, "45", 2) == 0, "GetFileSize moved the position");
    ok(GetFileSize(f, NULL) == 10, "size without a high word");
    ok(SetFilePointer(f, 2, NULL, FILE_BEGIN) == 2, "seek from the start");
    r = ReadFile(f, buf, 0, &n, NULL);
    ok(r == WIN_TRUE && n == 0, "zero-byte read in the middle: %#x, %u", r, n);
    /* Positions trace as 2, then 2 + 3 = 5, then 10 - 4 = 6 from the end, so the 16-byte read
       stops after the last four bytes. */
    ok(SetFilePointer(f, 3, NULL, FILE_CURRENT) == 5, "seek from the current position");
    ok(SetFilePointer(f, -4, NULL, FILE_END) == 6, "seek back from the end");
    r = ReadFile(f, buf, 16, &n, NULL);
    ok(r == WIN_TRUE && n == 4 && memcmp(buf, "6789", 4) == 0, "short read: %#x, %u", r, n);
    /* Reset to 99 so the check sees n cleared by the read at the end, which must return FALSE. */
    n = 99;
    r = ReadFile(f, buf, 16, &n, NULL);
    ok(r == FALSE && n == 0, "read at the end: %#x, %u", r, n);
    ok(ReadFile(f, buf, 0, &n, NULL) == FALSE && n == 0, "zero-byte read at the end");
    /* The position is 10 here; the failed seek must keep it, while the seek to 20, past the end,
       succeeds. */
    ok(SetFilePointer(f, -1, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER, "seek before the start");
    ok(SetFilePointer(f, 0, NULL, FILE_CURRENT) == 10, "a failed seek moved the position");
    ok(SetFilePointer(f, 20, NULL, FILE_BEGIN) == 20, "seek past the end");
    /* Even at position 20, a write through a read-only handle must fail and report 0 bytes. */
    r = WriteFile(f, "x", 1, &n, NULL);
    ok(r == FALSE && n == 0, "write to a read-only file: %#x, %u", r, n);
    ok(CloseHandle(f) == WIN_TRUE, "close");

    f = open_file("NOFILE.BIN", GENERIC_READ, OPEN_EXISTING);
    ok(f == INVALID_HANDLE_VALUE, "missing file opened: %p", f);
}

static void searching(void) {
    WIN32_FIND_DATAA fd;
    HANDLE s;
    /* The 0xAB fill shows which fields a search writes: the name, alternate name, attributes and
       size may change, but the creation time and reserved word must keep the fill. */
    memset(&fd, 0xAB, sizeof fd);
    /* Letter case does not count: the first of A.DAT and b.dat in the host's order. */
    s = FindFirstFileA("SAVE\\*.DAT", &fd);
    ok(s != INVALID_HANDLE_VALUE, "SAVE\\*.DAT not found");
    ok(strcmp(fd.cFileName, "A.DAT") == 0 || strcmp(fd.cFileName, "b.dat") == 0, "found '%s'", fd.cFileName);
    ok(strcmp(fd.cAlternateFileName, fd.cFileName) == 0, "alternate name '%s'", fd.cAlternateFileName);
    ok(fd.dwFileAttributes == FILE_ATTRIBUTE_ARCHIVE, "attributes %#x", fd.dwFileAttributes);
    ok(fd.nFileSizeHigh == 0 && fd.nFileSizeLow == 5, "size %u:%u", fd.nFileSizeHigh, fd.nFileSizeLow);
    ok(fd.ftCreationTime.dwLowDateTime == 0xABABABAB && fd.dwReserved1 == 0xABABABAB, "other fields changed");
    ok(GetLastError() == 0, "last error %u", GetLastError());
    ok(FindClose(s) == WIN_TRUE, "FindClose");

    memset(&fd, 0xAB, sizeof fd);
    /* A search that matches nothing must set ERROR_NO_MORE_FILES and still zero the attributes,
       which the fill would otherwise show. */
    ok(FindFirstFileA("SAVE\\*.XYZ", &fd) == INVALID_HANDLE_VALUE, "SAVE\\*.XYZ found");
    ok(GetLastError() == ERROR_NO_MORE_FILES, "last error %u", GetLastError());
    ok(fd.dwFileAttributes == 0, "attributes of nothing %#x", fd.dwFileAttributes);

    /* Lower-case host directories and names are found under any letter case. */
    s = FindFirstFileA("DATA\\TRACKS\\t1.bin", &fd);
    ok(s != INVALID_HANDLE_VALUE && strcmp(fd.cFileName, "T1.BIN") == 0 && fd.nFileSizeLow == 10,
       "DATA\\TRACKS\\t1.bin: '%s'", s == INVALID_HANDLE_VALUE ? "" : fd.cFileName);
    if (s != INVALID_HANDLE_VALUE) FindClose(s);

    /* Each row is a pattern and what its single match must report. A NULL name accepts either
       save, as the first search does; the long file's alternate name is its first 13 characters,
       LONGNAME_ABCD, which with the terminator fills the 14-byte field. */
    struct {
        const char* pattern;
        const char* name;
        DWORD attributes;
        DWORD size;
        const char* alternate;
    } const found[] = {
        {"subdir", "SUBDIR", FILE_ATTRIBUTE_DIRECTORY, 0, "SUBDIR"},
        {".HIDDEN", ".HIDDEN", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, 1, ".HIDDEN"},
        {"PIPE", "PIPE", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE, 0, "PIPE"},
        {"LONGNAME_ABCDEFGHIJ.DAT", "LONGNAME_ABCDEFGHIJ.DAT", FILE_ATTRIBUTE_ARCHIVE, 2, "LONGNAME_ABCD"},
        {"SAVE\\?.DAT", NULL, FILE_ATTRIBUTE_ARCHIVE, 5, NULL},  /* A.DAT or b.dat */
        {"R?.DAT", "RW.DAT", FILE_ATTRIBUTE_ARCHIVE, 8, "RW.DAT"},
    };
    for (unsigned i = 0; i < sizeof found / sizeof found[0]; i++) {
        memset(&fd, 0xAB, sizeof fd);
        s = FindFirstFileA(found[i].pattern, &fd);
        ok(s != INVALID_HANDLE_VALUE, "%s not found", found[i].pattern);
        if (s == INVALID_HANDLE_VALUE) continue;
        if (found[i].name) {
            ok(strcmp(fd.cFileName, found[i].name) == 0, "%s: found '%s'", found[i].pattern, fd.cFileName);
            ok(strcmp(fd.cAlternateFileName, found[i].alternate) == 0, "%s: alternate '%s'", found[i].pattern,
               fd.cAlternateFileName);
        } else {
            ok(strcmp(fd.cFileName, "A.DAT") == 0 || strcmp(fd.cFileName, "b.dat") == 0, "%s: found '%s'",
               found[i].pattern, fd.cFileName);
        }
        ok(fd.dwFileAttributes == found[i].attributes, "%s: attributes %#x", found[i].pattern, fd.dwFileAttributes);
        ok(fd.nFileSizeLow == found[i].size && fd.nFileSizeHigh == 0, "%s: size %u", found[i].pattern, fd.nFileSizeLow);
        ok(FindClose(s) == WIN_TRUE, "%s: FindClose", found[i].pattern);
    }
}

static void writing(void) {
    char buf[16];
    DWORD n = 99;
    HANDLE f = open_file("SAVE\\SLOT1.DAT", GENERIC_WRITE, CREATE_ALWAYS);
    ok(is_file_handle(f), "SLOT1.DAT not created: %p", f);
    BOOL r = WriteFile(f, "abcdef", 6, &n, NULL);
    ok(r == WIN_TRUE && n == 6, "write: %#x, %u", r, n);
    r = WriteFile(f, "", 0, &n, NULL);
    ok(r == WIN_TRUE && n == 0, "zero-byte write: %#x, %u", r, n);
    ok(GetFileSize(f, NULL) == 6, "size of the written file");
    /* The write-only handle must refuse the read, returning FALSE with 0 bytes. */
    r = ReadFile(f, buf, 4, &n, NULL);
    ok(r == FALSE && n == 0, "read from a write-only file: %#x, %u", r, n);
    ok(CloseHandle(f) == WIN_TRUE, "close");

    /* A save created as SLOTS\\SLOT1.DAT is stored as SLOTS/Slot1.dat; searches find it by the
     * name it was created under and by a pattern, and give the host's name. */
    {
        static const char* const searches[] = {"SLOTS\\SLOT1.DAT", "SLOTS\\*.DAT", "slots\\slot1.dat"};
        WIN32_FIND_DATAA fd;
        HANDLE slot = open_file("SLOTS\\SLOT1.DAT", GENERIC_WRITE, CREATE_ALWAYS);
        WriteFile(slot, "slot", 4, &n, NULL);
        CloseHandle(slot);
        for (unsigned i = 0; i < sizeof searches / sizeof searches[0]; i++) {
            HANDLE s = FindFirstFileA(searches[i], &fd);
            ok(s != INVALID_HANDLE_VALUE, "%s not found", searches[i]);
            if (s == INVALID_HANDLE_VALUE) continue;
            ok(strcmp(fd.cFileName, "Slot1.dat") == 0 && fd.nFileSizeLow == 4, "%s: found '%s' of %u bytes",
               searches[i], fd.cFileName, fd.nFileSizeLow);
            FindClose(s);
        }
    }

    /* Created under the capitalised name, and found again under it. */
    f = open_file("SAVE\\SLOT1.DAT", GENERIC_READ, OPEN_EXISTING);
    ok(is_file_handle(f), "SLOT1.DAT not found again: %p", f);
    ok(read_rest(f, buf, sizeof buf) == 6 && strcmp(buf, "abcdef") == 0, "read back '%s'", buf);
    CloseHandle(f);

    /* Read and write on one stream. */
    f = open_file("RW.DAT", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    ok(is_file_handle(f), "RW.DAT: %p", f);
    /* Reading 2 bytes leaves the position at 2, so XY overwrites the third and fourth bytes and
       the 8-byte file reads back as abXYefgh. */
    ok(ReadFile(f, buf, 2, &n, NULL) == WIN_TRUE && n == 2, "RW.DAT read");
    ok(WriteFile(f, "XY", 2, &n, NULL) == WIN_TRUE && n == 2, "RW.DAT write");
    ok(SetFilePointer(f, 0, NULL, FILE_BEGIN) == 0, "RW.DAT rewind");
    ok(read_rest(f, buf, sizeof buf) == 8 && strcmp(buf, "abXYefgh") == 0, "RW.DAT holds '%s'", buf);
    CloseHandle(f);

    /* OPEN_ALWAYS creates a missing file, and opens an existing one without truncating it. */
    f = open_file("SAVE\\NEW.DAT", GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    ok(is_file_handle(f), "NEW.DAT not created: %p", f);
    ok(GetFileSize(f, NULL) == 0, "new file size");
    ok(WriteFile(f, "xyz", 3, &n, NULL) == WIN_TRUE && n == 3, "NEW.DAT write");
    CloseHandle(f);
    f = open_file("SAVE\\NEW.DAT", GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    ok(GetFileSize(f, NULL) == 3, "OPEN_ALWAYS truncated the file");
    ok(read_rest(f, buf, sizeof buf) == 3 && strcmp(buf, "xyz") == 0, "NEW.DAT holds '%s'", buf);
    CloseHandle(f);

    /* CREATE_ALWAYS truncates. */
    f = open_file("TRUNC.DAT", GENERIC_WRITE, CREATE_ALWAYS);
    ok(GetFileSize(f, NULL) == 0, "CREATE_ALWAYS kept the old content");
    WriteFile(f, "new", 3, &n, NULL);
    CloseHandle(f);

    /* Two handles, one file: each has its own position, and a read through one sees what
     * another wrote while both are open. */
    {
        HANDLE w = open_file("SAVE\\TWO.DAT", GENERIC_WRITE, CREATE_ALWAYS);
        HANDLE r = open_file("SAVE\\TWO.DAT", GENERIC_READ, OPEN_EXISTING);
        HANDLE rw = open_file("SAVE\\TWO.DAT", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
        ok(is_file_handle(w) && is_file_handle(r) && is_file_handle(rw), "TWO.DAT: %p %p %p", w, r, rw);
        /* Trace: w writes first at 0 and stands at 5; r reads all 5; rw writes XY over fi, giving
           XYrst; w writes second at 5, giving the 11 bytes XYrstsecond; rw, left at 2, reads the
           remaining 9. */
        ok(WriteFile(w, "first", 5, &n, NULL) == WIN_TRUE && n == 5, "TWO.DAT write");
        ok(GetFileSize(r, NULL) == 5, "size seen through the other handle: %u", GetFileSize(r, NULL));
        ok(read_rest(r, buf, sizeof buf) == 5 && strcmp(buf, "first") == 0, "read through the other handle: '%s'", buf);
        ok(WriteFile(rw, "XY", 2, &n, NULL) == WIN_TRUE && n == 2, "TWO.DAT write at the start");
        ok(WriteFile(w, "second", 6, &n, NULL) == WIN_TRUE && n == 6, "TWO.DAT write at the end");
        ok(SetFilePointer(r, 0, NULL, FILE_BEGIN) == 0, "TWO.DAT rewind");
        ok(read_rest(r, buf, sizeof buf) == 11 && strcmp(buf, "XYrstsecond") == 0, "TWO.DAT holds '%s'", buf);
        ok(read_rest(rw, buf, sizeof buf) == 9 && strcmp(buf, "rstsecond") == 0, "read after its own write: '%s'", buf);
        ok(CloseHandle(w) == WIN_TRUE && CloseHandle(r) == WIN_TRUE && CloseHandle(rw) == WIN_TRUE, "TWO.DAT closed");
    }

    /* Handles with bit 0 set are closed without doing anything. */
    ok(CloseHandle(INVALID_HANDLE_VALUE) == WIN_TRUE, "CloseHandle(INVALID_HANDLE_VALUE)");
    ok(CloseHandle((HANDLE)0x12345679) == WIN_TRUE, "CloseHandle of an odd handle");
}

static void deleting(void) {
    /* This removes the SLOT1.DAT that writing created, so deleting must run after writing;
       deleting a missing file must also report success. */
    ok(DeleteFileA("SAVE\\SLOT1.DAT") == WIN_TRUE, "DeleteFileA");
    ok(open_file("SAVE\\SLOT1.DAT", GENERIC_READ, OPEN_EXISTING) == INVALID_HANDLE_VALUE, "deleted file opened");
    ok(DeleteFileA("MISSING.DAT") == WIN_TRUE, "DeleteFileA of a missing file");
}

int _start(void) {
    find_data_layout();
    dot_names();
    reading();
    searching();
    writing();
    deleting();
    guest_finish();
}
