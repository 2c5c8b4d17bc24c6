#include <doctest/doctest.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <string>
#include <utility>

#include "host.h"
#include "platform.h"
#include "tests/unit/capture.h"
#include "tests/win32/tree.h"
#include "win32/entries.h"
#include "win32/files.h"

namespace {
HANDLE const INVALID_HANDLE = reinterpret_cast<HANDLE>(0xFFFFFFFFu);

// Runs a search on another thread; done is set once it has found and closed it.
struct OtherSearch {
    explicit OtherSearch(const char* name) : name(name) { pthread_create(&thread, nullptr, run, this); }
    ~OtherSearch() { pthread_join(thread, nullptr); }
    static void* run(void* self) {
        OtherSearch* s = static_cast<OtherSearch*>(self);
        WIN32_FIND_DATAA data;
        HANDLE h = FindFirstFileA(s->name, &data);
        if (h != INVALID_HANDLE) FindClose(h);
        s->done = true;
        return nullptr;
    }
    bool finished_within(int ms) {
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
    const Case cases[] = {
        {"*", "A.DAT", true},        {"*", "", true},           {"*.DAT", "A.DAT", true},
        {"*.DAT", "A.dat", true},    {"*.DAT", "A.DATX", false}, {"*.DAT", "X.DAT.DAT", true},
        {"?.DAT", "A.DAT", true},    {"?.DAT", "AB.DAT", false}, {"?.DAT", ".DAT", false},
        {"S*1.*", "SLOT1.DAT", true}, {"S*1.*", "SLOT12.DAT", false}, {"*A*B*", "XAYBZ", true},
        {"*A*B*", "XBYAZ", false},   {"A", "A", true},          {"A", "AA", false},
        {"", "", true},              {"", "A", false},          {"**?", "A", true},
        {"slot?.dat", "SLOT1.DAT", true}, {"[1].dat", "[1].DAT", true}, {"\xE9.DAT", "\xC9.DAT", false},
    };
    for (const Case& c : cases) CHECK_MESSAGE(MATCHPATTERN(c.pattern, c.name) == c.matches, c.pattern << " " << c.name);
}

namespace {
// The first entry of a directory, in the host's order, that the test's own filter accepts.
std::string first_in_host_order(const char* directory, bool (*accept)(const char* name)) {
    std::string first;
    DIR* dir = opendir(directory);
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
    return n >= 4 && strcasecmp(name + n - 4, ".dat") == 0;
}

bool one_letter_dat(const char* name) {
    return strlen(name) == 5 && ends_in_dat(name);
}

// The lengths of the files of the letter-case fixture, by name; directories have 0.
DWORD length_of(const std::string& name) {
    const std::pair<const char*, DWORD> lengths[] = {{"Slot1.dat", 4}, {"Game.Sav", 5}, {"b.dat", 2},
                                                     {"A.DAT", 1},     {"c.Dat", 3},    {"long.dat", 4}};
    for (const auto& entry : lengths)
        if (name == entry.first) return entry.second;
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
        memset(&data, 0xAB, sizeof data);
        HANDLE h = INVALID_HANDLE;
        capture_stdout([&] { h = FindFirstFileA(c.guest_path, &data); });
        if (c.name.empty()) {
            CHECK_MESSAGE(h == INVALID_HANDLE, c.guest_path);
            CHECK(G_LASTERROR == 18);
            continue;
        }
        REQUIRE_MESSAGE(h != INVALID_HANDLE, c.guest_path);
        CHECK_MESSAGE(data.cFileName == c.name, c.guest_path);
        CHECK_MESSAGE(data.nFileSizeLow == length_of(c.name), c.guest_path);
        CHECK(G_LASTERROR == 0);
        FindClose(h);
    }
}

TEST_CASE("one search at a time, and a thread holding one may open another") {
    ScratchTree tree("vantor-search");
    tree.file("SAVE/A.DAT", "12345");
    WIN32_FIND_DATAA data;
    capture_stdout([&] {
        HANDLE first = FindFirstFileA("SAVE\\*.DAT", &data);
        CHECK(first == G_FINDFILEMUTEX);
        // Waiting here for itself would never end.
        HANDLE second = FindFirstFileA("SAVE\\A.DAT", &data);
        CHECK(second == G_FINDFILEMUTEX);
        CHECK(data.nFileSizeLow == 5);
        CHECK(FindFirstFileA("SAVE\\B.DAT", &data) == INVALID_HANDLE);  // a failed one closes only itself
        CHECK(FindClose(second) == WIN_TRUE);

        // Another thread waits while one search is still open, and goes on once it is closed.
        OtherSearch other("SAVE\\A.DAT");
        CHECK_FALSE(other.finished_within(200));
        CHECK(FindClose(first) == WIN_TRUE);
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
        CHECK(FindClose(h) == WIN_TRUE);  // nothing open: nothing released
        CHECK(FindClose(reinterpret_cast<HANDLE>(0x1234)) == WIN_FALSE);
        CHECK(FindClose(nullptr) == WIN_FALSE);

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
    MUTEX* saved = G_FINDFILEMUTEX;
    G_FINDFILEMUTEX = nullptr;
    WIN32_FIND_DATAA data;
    capture_stdout([&] {
        HANDLE h = FindFirstFileA("A.DAT", &data);
        CHECK(h != INVALID_HANDLE);
        if (h == INVALID_HANDLE || !h) return;
        CHECK(*static_cast<uint32_t*>(h) == 0x0F00F11Au);
        CHECK(FindClose(h) == WIN_TRUE);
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
    chmod("RO.DAT", 0444);
    // Root may write anything but an immutable file.
    bool immutable = access("RO.DAT", W_OK) == 0 && system("chattr +i RO.DAT 2>/dev/null") == 0;
    if (access("RO.DAT", W_OK) == 0) {
        MESSAGE("no way to make a file read-only for this user: not checked");
        return;
    }
    WIN32_FIND_DATAA data;
    HANDLE h = INVALID_HANDLE;
    capture_stdout([&] { h = FindFirstFileA("RO.DAT", &data); });
    CHECK(h != INVALID_HANDLE);
    CHECK(data.dwFileAttributes == 0x21);
    FindClose(h);
    if (immutable) CHECK(system("chattr -i RO.DAT") == 0);
}
