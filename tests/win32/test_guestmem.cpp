/*
 * Tests the guest pointer checks: GUEST_READABLE, GUEST_WRITABLE and a MemoryProbe on pages with
 * set protections, then the CHECK_* macros inside small entries. A refused check makes its entry
 * return the refusal value and print a warning naming the entry and the argument. Pages builds the
 * protection layout, warning() builds the exact line expected, and capture_stdout collects what
 * each call prints.
 */
#include <doctest/doctest.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include <string>

#include "tests/unit/capture.h"
#include "win32/files.h"
#include "win32/guestmem.h"

namespace {
constexpr size_t PAGE = 4096;

// Four pages: read-write, read-only, read-write, none.
struct Pages {
    uint8_t* base;
    Pages() {
        // Every byte is set to 0x5A, so the test can confirm afterwards that the checks wrote
        // nothing.
        base = static_cast<uint8_t*>(mmap(nullptr, 4 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        memset(base, 0x5A, 4 * PAGE);
        // Page 1 is read-only and page 3 has no access, so ranges can cross from one kind of page
        // into another.
        mprotect(base + PAGE, PAGE, PROT_READ);
        mprotect(base + 3 * PAGE, PAGE, PROT_NONE);
    }
    ~Pages() { munmap(base, 4 * PAGE); }
};

// The value each entry here returns when it refuses; it is only compared.
constexpr HRESULT REFUSED = HRESULT(0x80070057);

// Entries as the platform writes them: the checks first, then the work. Kept out of line, as
// the guest's calls reach them.
[[gnu::noinline]] HRESULT StoreValue(DWORD* lpdwValue) {
    // On refusal the macro returns REFUSED before the store, so read-only memory is never written.
    CHECK_WRITABLE(lpdwValue, REFUSED);
    *lpdwValue = 7;
    return 0;
}

[[gnu::noinline]] HRESULT SumTable(const uint8_t* lpTable, DWORD cbTable) {
    // The whole range is judged before the loop. nowhere - 8 with 16 bytes has 8 bytes in page 2
    // and 8 in page 3, so it is refused.
    CHECK_READABLE_BYTES(lpTable, cbTable, REFUSED);
    HRESULT sum = 0;
    for (DWORD i = 0; i < cbTable; i++) sum += lpTable[i];
    return sum;
}

[[gnu::noinline]] BOOL ClearName(char* lpName) {
    // The refusal is an expression; the test at the end shows it runs only when the pointer is
    // refused, and that it sets G_LASTERROR.
    CHECK_WRITABLE_BYTES(lpName, 4, FAIL_INVALID_PARAMETER());
    for (int i = 0; i < 4; i++) lpName[i] = 0;
    return WIN_TRUE;
}

int g_block;

[[gnu::noinline]] HRESULT ReleaseBlock(void* pvBlock) {
    // Judged by the condition alone, not by the memory behind the pointer.
    CHECK_ARGUMENT(pvBlock == &g_block, pvBlock, REFUSED);
    return 0;
}

std::string warning(const char* entry, const char* argument, const void* p) {
    char line[200];
    // The expected warning, with the pointer printed by %p exactly as the macros print it.
    snprintf(line, sizeof line, "WARNING: %s: %s=%p is not memory the call can use\n", entry, argument, p);
    return line;
}
}  // namespace

TEST_CASE("guest memory checks follow the pages a range covers") {
    Pages pages;
    uint8_t* p = pages.base;
    struct Case {
        size_t offset, size;
        bool readable, writable;
    };
    // PAGE - 4 with 8 bytes has 4 bytes in the writable page 0 and 4 in the read-only page 1. 2 *
    // PAGE + 100 with PAGE bytes ends at 3 * PAGE + 99, inside page 3.
    const Case cases[] = {
        {0, 1, true, true},
        {0, PAGE, true, true},
        {PAGE - 4, 8, true, false},            // into the read-only page
        {PAGE, PAGE, true, false},
        {2 * PAGE, PAGE, true, true},
        {2 * PAGE + 100, PAGE, false, false},  // its last byte in the page without access
        {3 * PAGE - 1, 1, true, true},
        {3 * PAGE, 1, false, false},
        {0, 3 * PAGE, true, false},            // only a middle page is read-only
        {8, 0, true, true},                    // nothing to touch
    };
    MemoryProbe own;
    REQUIRE(OPEN_MEMORY_PROBE(own));
    for (const Case& c : cases) {
        CHECK_MESSAGE(GUEST_READABLE(p + c.offset, c.size) == c.readable, c.offset, "+", c.size);
        // The probe must agree with GUEST_READABLE on every range.
        CHECK_MESSAGE(PROBE_READABLE(own, p + c.offset, c.size) == c.readable, c.offset, "+", c.size);
        CHECK_MESSAGE(GUEST_WRITABLE(p + c.offset, c.size) == c.writable, c.offset, "+", c.size);
    }
    // The checks leave the memory as it was.
    for (size_t i = 0; i < 3 * PAGE; i++) REQUIRE(p[i] == 0x5A);
}

TEST_CASE("guest memory checks refuse null, low addresses and ranges that wrap") {
    // Null is refused even with size 0, although row {8, 0} above is accepted.
    CHECK_FALSE(GUEST_READABLE(nullptr, 0));
    CHECK_FALSE(GUEST_WRITABLE(nullptr, 4));
    CHECK_FALSE(GUEST_READABLE(reinterpret_cast<void*>(0x10), 4));
    CHECK_FALSE(GUEST_WRITABLE(reinterpret_cast<void*>(0x10), 4));
    static uint8_t writable[8];
    CHECK_FALSE(GUEST_READABLE(writable, SIZE_MAX));
    // The size carries the range past the top of the address space, back to 0.
    CHECK_FALSE(GUEST_WRITABLE(writable + 4, uintptr_t(0) - uintptr_t(writable)));
    static const char text[] = "platform";
    // A static const string is readable, though not writable.
    CHECK(GUEST_READABLE(text, sizeof text));
}

TEST_CASE("a refused pointer is named by its entry and argument, and the entry returns the refusal") {
    Pages pages;
    uint8_t* readonly = pages.base + PAGE;
    uint8_t* nowhere = pages.base + 3 * PAGE;
    DWORD value = 0;
    struct Case {
        const char* what;
        HRESULT (*call)(void* p);
        void* p;
        const char* entry;     // null: accepted
        const char* argument;
    };
    auto store = [](void* p) { return StoreValue(static_cast<DWORD*>(p)); };
    auto sum = [](void* p) { return SumTable(static_cast<const uint8_t*>(p), 16); };
    const Case cases[] = {
        {"store into a variable", store, &value, nullptr, nullptr},
        {"store into read-only memory", store, readonly, "StoreValue", "lpdwValue"},
        {"store through null", store, nullptr, "StoreValue", "lpdwValue"},
        {"store at 0x10", store, reinterpret_cast<void*>(0x10), "StoreValue", "lpdwValue"},
        {"sum of read-only memory", sum, readonly, nullptr, nullptr},
        {"sum across into no access", sum, nowhere - 8, "SumTable", "lpTable"},
        {"sum at null", sum, nullptr, "SumTable", "lpTable"},
    };
    for (const Case& c : cases) {
        HRESULT result = 0;
        std::string out = capture_stdout([&] { result = c.call(c.p); });
        if (!c.entry) {
            // An accepted call returns its own result and prints nothing.
            CHECK_MESSAGE(result != REFUSED, c.what);
            CHECK_MESSAGE(out == "", c.what);
            continue;
        }
        CHECK_MESSAGE(result == REFUSED, c.what);
        CHECK_MESSAGE(out == warning(c.entry, c.argument, c.p), c.what);
    }
    // 7 shows that the one accepted store really ran.
    CHECK(value == 7);
}

TEST_CASE("the refusal is evaluated only when the pointer is refused") {
    char name[4] = {'a', 'b', 'c', 'd'};
    // Cleared so the next checks show that an accepted call leaves the last error alone.
    G_LASTERROR = 0;
    CHECK(ClearName(name) == WIN_TRUE);
    CHECK(G_LASTERROR == 0);
    CHECK(name[3] == 0);
    BOOL result = WIN_TRUE;
    std::string out = capture_stdout([&] { result = ClearName(nullptr); });
    CHECK(result == WIN_FALSE);
    CHECK(G_LASTERROR == ERROR_INVALID_PARAMETER);
    CHECK(out == warning("ClearName", "lpName", nullptr));
    // Cleared again so later tests start from 0.
    G_LASTERROR = 0;
}

TEST_CASE("a pointer judged by other means is refused with the same line") {
    CHECK(capture_stdout([] { CHECK(ReleaseBlock(&g_block) == 0); }) == "");
    uint8_t readable[4];
    HRESULT result = 0;
    // Readable memory is still refused, because only the condition counts here.
    std::string out = capture_stdout([&] { result = ReleaseBlock(readable); });
    CHECK(result == REFUSED);
    CHECK(out == warning("ReleaseBlock", "pvBlock", readable));
}
