/*
 * Tests the guest file entries against real files in a scratch directory on the host. It covers
 * pattern matching, searches that ignore letter case but report the host's spelling, and one
 * search at a time through G_FINDFILEMUTEX (or a flag when that is null). It also covers read-only
 * attributes, several handles on one file checked against an in-memory model, refused writes,
 * crashes, confinement warnings and endings by signal. Most tests build their own ScratchTree and
 * wrap guest calls in capture_stdout, so printed lines can be checked or kept out of the test
 * output. The crash and signal tests fork, and the parent judges the child by what it sends
 * through a pipe and by its exit status.
 */
#include <doctest/doctest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ground/host.h"
#include "ground/process.h"
#include "tests/unit/capture.h"
#include "tests/win32/tree.h"
#include "win32/entries.h"
#include "win32/files.h"
#include "win32/hostfiles.h"
#include "win32/trace.h"

namespace {
// The value the entries return when a search or open fails; it is only compared, never
// dereferenced.
HANDLE const INVALID_HANDLE = reinterpret_cast<HANDLE>(0xFFFFFFFFu);

// Runs a search on another thread; done is set once it has found and closed it.
struct OtherSearch {
    // The thread starts in the constructor, so the search begins as soon as the object exists. The
    // destructor joins it, so every test closes the search that blocks this one before the object
    // leaves scope, or the join would wait forever.
    explicit OtherSearch(const char* name) : name(name) { pthread_create(&thread, nullptr, run, this); }
    ~OtherSearch() { pthread_join(thread, nullptr); }
    static void* run(void* self) {
        OtherSearch* s = static_cast<OtherSearch*>(self);
        WIN32_FIND_DATAA data;
        // If another search holds the lock, this thread waits inside this call and done stays
        // false.
        HANDLE h = FindFirstFileA(s->name, &data);
        if (h != INVALID_HANDLE) FindClose(h);
        // Atomic because the test thread polls it while this thread sets it.
        s->done = true;
        return nullptr;
    }
    bool finished_within(int ms) {
        // One sleep per iteration, at most ms of them, returning early once done is set:
        // finished_within(200) on a blocked search gives false after about 200 sleeps.
        for (int i = 0; i < ms && !done; i++) SLEEPMS(1);
        return done;
    }
    const char* name;
    std::atomic<bool> done{false};
    pthread_t thread;
};
}  // namespace

TEST_CASE("search patterns: * any run, ? any one character, letter case ignored") {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // "X.DAT.DAT" matches "*.DAT" because the star can take "X.DAT". The last row expects bytes
    // outside the ASCII letters to be compared as they are, not folded.
    const Case cases[] = {
        {"*", "A.DAT", true},        {"*", "", true},           {"*.DAT", "A.DAT", true},
        {"*.DAT", "A.dat", true},    {"*.DAT", "A.DATX", false}, {"*.DAT", "X.DAT.DAT", true},
        {"?.DAT", "A.DAT", true},    {"?.DAT", "AB.DAT", false}, {"?.DAT", ".DAT", false},
        {"S*1.*", "SLOT1.DAT", true}, {"S*1.*", "SLOT12.DAT", false}, {"*A*B*", "XAYBZ", true},
        {"*A*B*", "XBYAZ", false},   {"A", "A", true},          {"A", "AA", false},
        {"", "", true},              {"", "A", false},          {"**?", "A", true},
        {"slot?.dat", "SLOT1.DAT", true}, {"[1].dat", "[1].DAT", true}, {"\xE9.DAT", "\xC9.DAT", false},
    };
    // The message prints the pattern and the name, so a failing row can be told apart.
    for (const Case& c : cases) CHECK_MESSAGE(MATCHPATTERN(c.pattern, c.name) == c.matches, c.pattern << " " << c.name);
}

namespace {
// The first entry of a directory, in the host's order, that the test's own filter accepts.
std::string first_in_host_order(const char* directory, bool (*accept)(const char* name)) {
    // An empty result means no entry was accepted or the directory could not be opened; the test
    // reads it as nothing found.
    std::string first;
    DIR* dir = opendir(directory);
    // readdir gives entries in the file system's own order, not sorted, and that is the order
    // FindFirstFileA is expected to follow for a wildcard.
    while (dirent* entry = dir ? readdir(dir) : nullptr)
        if (accept(entry->d_name)) {
            first = entry->d_name;
            break;
        }
    if (dir) closedir(dir);
    return first;
}

bool ends_in_dat(const char* name) {
    size_t n = strlen(name);
    // n >= 4 keeps name + n - 4 inside the string, and strcasecmp accepts "c.Dat" as well as
    // "A.DAT".
    return n >= 4 && strcasecmp(name + n - 4, ".dat") == 0;
}

bool one_letter_dat(const char* name) {
    // One character plus ".dat": "b.dat" is accepted, "long.dat" is not.
    return strlen(name) == 5 && ends_in_dat(name);
}

// The lengths of the files of the letter-case fixture, by name; directories have 0.
DWORD length_of(const std::string& name) {
    // These must match the bytes written by tree.file below: "slot" is 4 bytes, "game!" is 5, and
    // so on.
    const std::pair<const char*, DWORD> lengths[] = {{"Slot1.dat", 4}, {"Game.Sav", 5}, {"b.dat", 2},
                                                     {"A.DAT", 1},     {"c.Dat", 3},    {"long.dat", 4}};
    for (const auto& entry : lengths)
        if (name == entry.first) return entry.second;
    // Any other name gets 0, for example a directory that comes first in host order under
    // SAVE\*.*.
    return 0;
}
}  // namespace

TEST_CASE("searches find names without regard to letter case and give the host's name") {
    ScratchTree tree("vantor-nocase");
    tree.file("SAVE/Slot1.dat", "slot");
    tree.file("SaveGames/Game.Sav", "game!");
    tree.file("MIX/b.dat", "bb");
    tree.file("MIX/A.DAT", "a");
    tree.file("MIX/c.Dat", "ccc");
    tree.file("MIX/long.dat", "dddd");
    tree.file("MIX/notes.txt");
    struct Case {
        const char* guest_path;
        std::string name;  // empty: nothing found
    };
    const Case cases[] = {
        {"SAVE\\SLOT1.DAT", "Slot1.dat"},
        {"save\\slot1.dat", "Slot1.dat"},
        {"SAVE\\*.DAT", "Slot1.dat"},
        {"SAVE\\*.*", first_in_host_order("SAVE", [](const char*) { return true; })},
        {"SAVEGAMES\\*.SAV", "Game.Sav"},  // a directory in none of the four letter cases
        {"savegames\\game.sav", "Game.Sav"},
        {"MIX\\*.DAT", first_in_host_order("MIX", ends_in_dat)},
        {"mix\\?.dat", first_in_host_order("MIX", one_letter_dat)},
        {"SAVE\\*.XYZ", ""},
        {"NOSUCH\\*.DAT", ""},
        {"SAVE\\SLOT2.DAT", ""},
    };
    for (const Case& c : cases) {
        WIN32_FIND_DATAA data;
        // Filling with 0xAB means a field the search failed to write cannot match the expected
        // value by chance.
        memset(&data, 0xAB, sizeof data);
        HANDLE h = INVALID_HANDLE;
        // Keeps whatever the call prints out of the test output.
        capture_stdout([&] { h = FindFirstFileA(c.guest_path, &data); });
        if (c.name.empty()) {
            CHECK_MESSAGE(h == INVALID_HANDLE, c.guest_path);
            // Every failing row expects the same last-error value, whether the directory, the file
            // or any match is missing.
            CHECK(G_LASTERROR == 18);
            continue;
        }
        // REQUIRE stops this row, so the fields of a failed search are never read.
        REQUIRE_MESSAGE(h != INVALID_HANDLE, c.guest_path);
        CHECK_MESSAGE(data.cFileName == c.name, c.guest_path);
        CHECK_MESSAGE(data.nFileSizeLow == length_of(c.name), c.guest_path);
        CHECK(G_LASTERROR == 0);
        // Closing releases the search before the next row opens one.
        FindClose(h);
    }
}

TEST_CASE("one search at a time, and a thread holding one may open another") {
    ScratchTree tree("vantor-search");
    tree.file("SAVE/A.DAT", "12345");
    WIN32_FIND_DATAA data;
    capture_stdout([&] {
        HANDLE first = FindFirstFileA("SAVE\\*.DAT", &data);
        // The search handle is the mutex itself, so holding a search and holding the lock are one
        // thing.
        CHECK(first == G_FINDFILEMUTEX);
        // Waiting here for itself would never end.
        HANDLE second = FindFirstFileA("SAVE\\A.DAT", &data);
        // The owning thread gets the same lock again instead of waiting on itself.
        CHECK(second == G_FINDFILEMUTEX);
        CHECK(data.nFileSizeLow == 5);
        CHECK(FindFirstFileA("SAVE\\B.DAT", &data) == INVALID_HANDLE);  // a failed one closes only itself
        // Closing the inner search leaves the lock held for first, as OtherSearch shows next.
        CHECK(FindClose(second) == WIN_TRUE);

        // Another thread waits while one search is still open, and goes on once it is closed.
        OtherSearch other("SAVE\\A.DAT");
        // No finish within 200 ms means the other thread is still waiting on the lock that first
        // holds.
        CHECK_FALSE(other.finished_within(200));
        CHECK(FindClose(first) == WIN_TRUE);
        // The long limit only allows for a slow machine; the wait returns as soon as the other
        // search is done.
        CHECK(other.finished_within(20000));
    });
}

TEST_CASE("closing a search that is not open lets no two searches in") {
    ScratchTree tree("vantor-close");
    tree.file("A.DAT");
    WIN32_FIND_DATAA data;
    capture_stdout([&] {
        HANDLE h = FindFirstFileA("A.DAT", &data);
        CHECK(h == G_FINDFILEMUTEX);
        CHECK(FindClose(h) == WIN_TRUE);
        // A second close of the same handle succeeds but must not release the lock again.
        CHECK(FindClose(h) == WIN_TRUE);  // nothing open: nothing released
        // A handle that is neither the mutex nor null is rejected.
        CHECK(FindClose(reinterpret_cast<HANDLE>(0x1234)) == WIN_FALSE);
        CHECK(FindClose(nullptr) == WIN_FALSE);

        // If the double close above had released the lock twice, the other thread would get in and
        // finish within 200 ms.
        h = FindFirstFileA("A.DAT", &data);
        CHECK(h == G_FINDFILEMUTEX);
        OtherSearch other("A.DAT");
        CHECK_FALSE(other.finished_within(200));
        FindClose(h);
        CHECK(other.finished_within(20000));
    });
}

TEST_CASE("without the search mutex a flag stands in for it") {
    ScratchTree tree("vantor-flag");
    tree.file("A.DAT");
    // The mutex is taken away for this test only and put back at the end.
    MUTEX* saved = G_FINDFILEMUTEX;
    G_FINDFILEMUTEX = nullptr;
    WIN32_FIND_DATAA data;
    capture_stdout([&] {
        HANDLE h = FindFirstFileA("A.DAT", &data);
        CHECK(h != INVALID_HANDLE);
        // This return leaves only the capture lambda, so the mutex is still restored below.
        if (h == INVALID_HANDLE || !h) return;
        // With no mutex, the handle points at a 32-bit word that holds this value while a search
        // is open.
        CHECK(*static_cast<uint32_t*>(h) == 0x0F00F11Au);
        CHECK(FindClose(h) == WIN_TRUE);
        // Closing zeroes the word, so a second close finds nothing open and fails, unlike the
        // mutex case, which returns WIN_TRUE.
        CHECK(*static_cast<uint32_t*>(h) == 0);
        CHECK(FindClose(h) == WIN_FALSE);
        CHECK(FindFirstFileA("B.DAT", &data) == INVALID_HANDLE);  // clears the flag again
        h = FindFirstFileA("A.DAT", &data);
        CHECK(h != INVALID_HANDLE);
        CHECK(FindClose(h) == WIN_TRUE);
    });
    G_FINDFILEMUTEX = saved;
}

TEST_CASE("a file the process may not write is read-only") {
    ScratchTree tree("vantor-readonly");
    tree.file("RO.DAT");
    // Removes write permission for everyone; only root can still write the file.
    chmod("RO.DAT", 0444);
    // Root may write anything but an immutable file.
    bool immutable = access("RO.DAT", W_OK) == 0 && system("chattr +i RO.DAT 2>/dev/null") == 0;
    // Still writable means root without a working chattr, so the check cannot be made.
    if (access("RO.DAT", W_OK) == 0) {
        MESSAGE("no way to make a file read-only for this user: not checked");
        return;
    }
    WIN32_FIND_DATAA data;
    HANDLE h = INVALID_HANDLE;
    capture_stdout([&] { h = FindFirstFileA("RO.DAT", &data); });
    CHECK(h != INVALID_HANDLE);
    // The attribute value expected for this read-only file.
    CHECK(data.dwFileAttributes == 0x21);
    FindClose(h);
    // An immutable file cannot be deleted, so the flag is cleared before the tree is cleaned up.
    if (immutable) CHECK(system("chattr -i RO.DAT") == 0);
}

namespace {
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;

// Every open uses share mode 0 and no template; captured output keeps its messages out of the test
// log.
HANDLE open_guest_file(const char* name, DWORD access, DWORD disposition) {
    HANDLE h = INVALID_HANDLE;
    capture_stdout([&] { h = CreateFileA(name, access, 0, nullptr, disposition, 0x80, nullptr); });
    return h;
}

std::string host_file(const char* path) {
    // Reads the whole host file; a missing file gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A record of the stream the crash tests write: its bytes depend on its number.
void make_record(unsigned i, char* out, size_t size) {
    // Byte k of record i is i*31 + k*7 cut to a char: record 2, byte 3 is 62 + 21 = 83.
    // Neighbouring records differ, so a shifted or missing record shows in a comparison.
    for (size_t k = 0; k < size; k++) out[k] = char(i * 31 + k * 7);
}

std::string records(unsigned count, size_t size) {
    // The exact bytes a child leaves after writing count records, in order from record 0.
    std::string all(count * size, '\0');
    for (unsigned i = 0; i < count; i++) make_record(i, &all[i * size], size);
    return all;
}

// Small xorshift generator: the same operations on every run.
struct Random {
    uint32_t state;
    // The state must start nonzero or it stays zero; both seeds below are nonzero. The result lies
    // in [0, bound), and bound must not be 0.
    uint32_t next(uint32_t bound) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state % bound;
    }
};
}  // namespace

TEST_CASE("handles of one file read what the others wrote: random operations against a model") {
    ScratchTree tree("vantor-shared");
    tree.file("SHARED.DAT", "");
    // The buffers lie on the stack and on the heap, as the game's do; now and then a request
    // is larger than 64 KiB.
    constexpr uint32_t LARGE = 65536;
    // Large enough for the largest request, LARGE + next(LARGE), which is under 2 * LARGE.
    std::vector<char> heap(3 * LARGE);
    // The run is made twice with different seeds. The file is not emptied in between, so the
    // second run starts from whatever the first left on disk.
    for (bool on_stack : {true, false}) {
        // Two read-write handles and one read-only handle, all open on the same file.
        HANDLE handles[3] = {open_guest_file("SHARED.DAT", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING),
                             open_guest_file("SHARED.DAT", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING),
                             open_guest_file("SHARED.DAT", GENERIC_READ, OPEN_EXISTING)};
        for (HANDLE h : handles) REQUIRE(h != INVALID_HANDLE);
        // The model starts from the file as it is now: empty on the first run, the first run's
        // bytes on the second.
        std::string model = host_file("SHARED.DAT");
        // Each handle keeps its own position, mirrored here.
        size_t positions[3] = {0, 0, 0};
        Random random{on_stack ? 12345u : 777u};
        char stack_buffer[2 * 4096];
        for (int step = 0; step < 4000; step++) {
            int which = int(random.next(3));
            HANDLE h = handles[which];
            size_t& position = positions[which];
            // Mostly small requests, now and then a large one.
            uint32_t size = random.next(10) == 0 ? LARGE + random.next(LARGE) : random.next(300);
            // The stack buffer holds 8 KiB, so on the stack run a large request is redrawn below
            // that size.
            if (on_stack && size > sizeof stack_buffer) size = random.next(sizeof stack_buffer);
            char* buffer = on_stack ? stack_buffer : heap.data();
            DWORD n = 0;
            switch (random.next(4)) {
            case 0:
            case 1:
                // Handle 2 is read-only; its write steps are skipped and change neither model nor
                // position.
                if (which == 2) break;  // the read-only handle
                // The bytes depend on the step, so each write differs from earlier ones at the
                // same place.
                for (uint32_t k = 0; k < size; k++) buffer[k] = char(step + k);
                REQUIRE(WriteFile(h, buffer, size, &n, nullptr) == WIN_TRUE);
                REQUIRE(n == size);
                // A write beyond the end, after a seek past it, leaves a gap of zeros, as the host
                // file does.
                if (model.size() < position + size) model.resize(position + size, '\0');
                model.replace(position, size, buffer, size);
                position += size;
                break;
            case 2: {
                // Only the count and the bytes are checked, not the return value.
                ReadFile(h, buffer, size, &n, nullptr);
                // The expected count is what remains after the position, capped at size: a model
                // of 100 bytes, position 90 and size 50 give 10; at or past the end it is 0.
                size_t expected = position < model.size() ? std::min<size_t>(size, model.size() - position) : 0;
                REQUIRE(n == expected);
                if (n) REQUIRE(std::string(buffer, n) == model.substr(position, n));
                position += n;
                break;
            }
            default:
                // A seek may go up to 99 bytes past the end, so reads there return 0 and writes
                // there leave a gap.
                position = random.next(uint32_t(model.size()) + 100);
                // With method 0 the new position is measured from the start and is the value
                // returned.
                REQUIRE(SetFilePointer(h, LONG(position), nullptr, 0) == position);
                // The length is shared: every handle sees what the others wrote.
                REQUIRE(GetFileSize(h, nullptr) == model.size());
            }
        }
        for (HANDLE h : handles) CHECK(CloseHandle(h) == WIN_TRUE);
        // After all handles are closed, the host file must equal the model byte for byte.
        CHECK(host_file("SHARED.DAT") == model);
    }
}

TEST_CASE("a write the disk refuses is told by that WriteFile, what was acknowledged is on the disk") {
    ScratchTree tree("vantor-lost");
    HANDLE h = open_guest_file("LOST.DAT", GENERIC_WRITE, CREATE_ALWAYS);
    REQUIRE(h != INVALID_HANDLE);
    const std::string acknowledged = "acknowledged before the disk failed";
    DWORD n = 0;
    REQUIRE(WriteFile(h, acknowledged.data(), DWORD(acknowledged.size()), &n, nullptr) == WIN_TRUE);
    REQUIRE(n == acknowledged.size());
    // Another program reads it while the handle is still open.
    CHECK(host_file("Lost.dat") == acknowledged);
    // The descriptor now refuses every write, as a failing disk would.
    FILEHANDLE* file = static_cast<FILEHANDLE*>(h);
    int refusing = open("/dev/null", O_RDONLY);
    // dup2 puts a read-only /dev/null under the same descriptor number, so every later write on it
    // fails while the handle knows nothing of the change.
    REQUIRE(dup2(refusing, file->fd) == file->fd);
    close(refusing);
    char more[100] = "refused";
    // Preset to a nonzero value, so a WriteFile that left n untouched would fail the check.
    n = 99;
    CHECK(WriteFile(h, more, sizeof more, &n, nullptr) == WIN_FALSE);
    CHECK(n == 0);
    CHECK(CloseHandle(h) == WIN_TRUE);  // nothing acknowledged was lost
    CHECK(host_file("Lost.dat") == acknowledged);
}

namespace {
constexpr size_t CRASH_RECORD = 23;
// volatile, so the handler reads the count last stored, not a copy kept in a register.
volatile unsigned acknowledged_records;
// The child sets this to its end of the pipe before installing the handler.
int report_fd = -1;

// As a crash handler does: end at once, writing nothing of the guest's files. The count of
// records the child had been told were written goes to the parent first.
void crash_handler(int) {
    // Only write and _exit are called, both allowed in a signal handler. _exit skips atexit
    // handlers and stdio flushing, so nothing held in the process reaches the file.
    unsigned count = acknowledged_records;
    ssize_t ignored = write(report_fd, &count, sizeof count);
    (void)ignored;
    // The parent checks for 9 to tell this handler's exit from the _exit(2) that follows a failed
    // write.
    _exit(9);
}

// In a child: writes records until the signal comes (a timer, or a crash after `crash_after`
// records); returns the acknowledged count and the file's bytes.
std::pair<unsigned, std::string> write_until_ended(int signal_number, unsigned crash_after, long timer_us) {
    int pipe_fds[2];
    REQUIRE(pipe(pipe_fds) == 0);
    // Flushing before fork keeps pending stdout from being printed by both processes.
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        report_fd = pipe_fds[1];
        struct sigaction action = {};
        action.sa_handler = crash_handler;
        sigaction(signal_number, &action, nullptr);
        HANDLE h = open_guest_file("CRASH.DAT", GENERIC_WRITE, CREATE_ALWAYS);
        char record[CRASH_RECORD];
        for (unsigned i = 0;; i++) {
            // A store through null raises SIGSEGV just before record crash_after; with ~0u it is
            // never reached.
            if (i == crash_after) *static_cast<volatile int*>(nullptr) = 1;
            if (timer_us && i == 1000) {  // the timer starts once writing is under way
                // A one-shot timer: no interval, first expiry after timer_us microseconds.
                // Starting it at record 1000 guarantees at least 1000 records are counted.
                itimerval timer = {{0, 0}, {0, timer_us}};
                setitimer(ITIMER_REAL, &timer, nullptr);
            }
            // If the signal has not come after 500000 records, the child waits for it here.
            if (i == 500000) pause();  // enough: a few megabytes
            make_record(i, record, sizeof record);
            DWORD n = 0;
            // A failed or short write ends the child with 2, which fails the status check in the
            // parent.
            if (WriteFile(h, record, sizeof record, &n, nullptr) != WIN_TRUE || n != sizeof record) _exit(2);
            // Raised only after WriteFile returned success, so the count is always the number of
            // acknowledged records.
            acknowledged_records = i + 1;
        }
    }
    // The parent closes its write end so that read returns 0, instead of blocking, if the child
    // dies without reporting.
    close(pipe_fds[1]);
    unsigned count = 0;
    // Counts as reported only when all four bytes arrived.
    bool reported = read(pipe_fds[0], &count, sizeof count) == sizeof count;
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    CHECK(reported);
    CHECK(WIFEXITED(status));
    CHECK(WEXITSTATUS(status) == 9);
    return {count, host_file("Crash.dat")};  // created under the capitalised name
}
}  // namespace

TEST_CASE("a crash handler that writes nothing out finds every acknowledged byte on the disk") {
    ScratchTree tree("vantor-crash");
    SUBCASE("a crash between writes") {
        // The crash comes before record 5000, so exactly records 0 to 4999 are on disk.
        auto [count, data] = write_until_ended(SIGSEGV, 5000, 0L);
        CHECK(count == 5000);
        CHECK(data == records(5000, CRASH_RECORD));
    }
    SUBCASE("a signal at any moment, even inside WriteFile") {
        // The signal interrupts the writing thread wherever it is: the file holds every record
        // acknowledged, and at most the one being written besides.
        for (long timer_us : {500L, 1300L, 2100L, 3700L, 5900L}) {
            // ~0u never crashes; SIGALRM from the timer ends the child.
            auto [count, data] = write_until_ended(SIGALRM, ~0u, timer_us);
            CAPTURE(timer_us);
            CHECK(count >= 1000);
            CHECK(data.size() >= count * CRASH_RECORD);
            // The record being written when the signal came may be on disk in part or in full: a
            // count of 1200 allows 27600 to 27623 bytes.
            CHECK(data.size() <= (count + 1) * CRASH_RECORD);
            // Whatever is there must be a prefix of the records in order, with no torn bytes in
            // the middle.
            CHECK(data == records(count + 1, CRASH_RECORD).substr(0, data.size()));
        }
    }
}

TEST_CASE("a device that takes no bytes: every write is told as failed with 0 bytes") {
    // The guest path resolves to the host's /dev/full, where every write fails for lack of space.
    HANDLE h = open_guest_file("\\dev\\full", GENERIC_WRITE, CREATE_ALWAYS);
    if (h == INVALID_HANDLE) {
        MESSAGE("no /dev/full here: not checked");
        return;
    }
    char data[16] = "record";
    // Both a one-byte write and a 16-byte write are refused.
    for (DWORD size : {DWORD(1), DWORD(sizeof data)}) {
        DWORD n = 99;
        CHECK(WriteFile(h, data, size, &n, nullptr) == WIN_FALSE);
        CHECK(n == 0);
    }
    CHECK(CloseHandle(h) == WIN_TRUE);  // nothing was acknowledged, so nothing was lost
}

TEST_CASE("a file outside the directories of a confined game is named with the confinement") {
    ScratchTree tree("vantor-confined");
    tree.file("game/DATA.DAT", "in");
    tree.file("mods/MOD.DAT", "mod");
    tree.directory("game2");
    std::string game = (tree.root / "game").string(), mods = (tree.root / "mods").string();
    // Relative guest paths resolve inside game.
    REQUIRE(chdir(game.c_str()) == 0);
    // The allowed directories, each ending in a line feed.
    setenv("VANTOR_CONFINED", (game + "\n" + mods + "\n").c_str(), 1);
    // Absolute paths as the guest writes them.
    auto windows = [](std::string path) {
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    };
    // (guest path, opened, what the line says; empty: no line but the usual ones)
    const struct {
        std::string path;
        bool opened;
        std::string says;
    } cases[] = {
        {"DATA.DAT", true, ""},
        {"MISSING.DAT", false, ""},  // inside: not found as ever, no confinement to blame
        {windows(mods + "/MOD.DAT"), true, ""},
        {windows(game + "/DATA.DAT"), true, ""},
        {"\\etc\\nowhere.cfg", false, "(/etc/"},
        {windows(tree.root.string() + "/secret.txt"), false, "(" + tree.root.string() + "/"},
        {windows(game + "2/x.dat"), false, "(" + game + "2/"},  // a name that only begins as the game's
    };
    // Each path is opened for reading; the warning must appear only for paths outside game and
    // mods.
    for (const auto& c : cases) {
        CAPTURE(c.path);
        HANDLE h = INVALID_HANDLE;
        std::string out = capture_stdout([&] {
            h = CreateFileA(c.path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0x80, nullptr);
        });
        CHECK((h != INVALID_HANDLE) == c.opened);
        if (h != INVALID_HANDLE) CloseHandle(h);
        CAPTURE(out);
        size_t warning = out.find("WARNING: CreateFileA: cannot open");
        if (c.says.empty()) {
            CHECK(warning == std::string::npos);
        } else {
            REQUIRE(warning != std::string::npos);
            // The refused host path is searched for only after the start of the warning.
            CHECK(out.find(c.says, warning) != std::string::npos);
            // The line ends by naming only the first directory of the list.
            CHECK(out.find("): the game runs confined to " + game + "; the launcher's --allow DIR grants one more "
                           "directory, --no-sandbox lifts it\n", warning) != std::string::npos);
        }
    }
    // Later calls, and later tests, run unconfined.
    unsetenv("VANTOR_CONFINED");
    std::string out = capture_stdout(
        [&] { CreateFileA("\\etc\\nowhere.cfg", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0x80, nullptr); });
    CHECK(out.find("WARNING") == std::string::npos);  // unconfined: a missing file as ever
}

TEST_CASE("SIGTERM, SIGINT and SIGHUP end the program with 128 + the signal, what it printed all out") {
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        CAPTURE(signal_number);
        // A pipe of packets: every read takes what one write wrote.
        int pipe_fds[2];
        // O_DIRECT makes a packet pipe, so the list of reads shows exactly how the child's output
        // was split into writes.
        REQUIRE(pipe2(pipe_fds, O_DIRECT) == 0);
        fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            // The child's stdout now goes into the pipe.
            dup2(pipe_fds[1], STDOUT_FILENO);
            close(pipe_fds[0]);
            close(pipe_fds[1]);
            // The checks below expect that, after this call, a raised signal ends the child with
            // 128 + its number and with its output written out.
            PREPAREENDING();
            PRINT_LINE("a whole line");
            printf("the start of the next");  // no line feed: nothing is held back for one
            raise(signal_number);
            // Reached only if the signal did not end the child; status 2 fails the check.
            _exit(2);
        }
        close(pipe_fds[1]);
        std::vector<std::string> writes;
        char packet[4096];
        // Reads until end of file, which comes once the child has exited and its write end is
        // closed.
        for (ssize_t n; (n = read(pipe_fds[0], packet, sizeof packet)) > 0;) writes.emplace_back(packet, size_t(n));
        close(pipe_fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        CHECK(WIFEXITED(status));
        CHECK(WEXITSTATUS(status) == 128 + signal_number);
        // Two separate writes: the finished line, and the text without a line feed written out at
        // the ending.
        CHECK(writes == std::vector<std::string>{"a whole line\n", "the start of the next"});
    }
}
