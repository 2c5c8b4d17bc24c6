#include <doctest/doctest.h>
#include <string.h>
#include <sys/mman.h>

#include "win32/guestmem.h"

namespace {
constexpr size_t PAGE = 4096;

// Four pages: read-write, read-only, read-write, none.
struct Pages {
    uint8_t* base;
    Pages() {
        base = static_cast<uint8_t*>(mmap(nullptr, 4 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        memset(base, 0x5A, 4 * PAGE);
        mprotect(base + PAGE, PAGE, PROT_READ);
        mprotect(base + 3 * PAGE, PAGE, PROT_NONE);
    }
    ~Pages() { munmap(base, 4 * PAGE); }
};
}  // namespace

TEST_CASE("guest memory checks follow the pages a range covers") {
    Pages pages;
    uint8_t* p = pages.base;
    struct Case {
        size_t offset, size;
        bool readable, writable;
    };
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
    for (const Case& c : cases) {
        CHECK_MESSAGE(GUEST_READABLE(p + c.offset, c.size) == c.readable, c.offset, "+", c.size);
        CHECK_MESSAGE(GUEST_WRITABLE(p + c.offset, c.size) == c.writable, c.offset, "+", c.size);
    }
    // The checks leave the memory as it was.
    for (size_t i = 0; i < 3 * PAGE; i++) REQUIRE(p[i] == 0x5A);
}

TEST_CASE("guest memory checks refuse null, low addresses and ranges that wrap") {
    CHECK_FALSE(GUEST_READABLE(nullptr, 0));
    CHECK_FALSE(GUEST_WRITABLE(nullptr, 4));
    CHECK_FALSE(GUEST_READABLE(reinterpret_cast<void*>(0x10), 4));
    CHECK_FALSE(GUEST_WRITABLE(reinterpret_cast<void*>(0x10), 4));
    static uint8_t writable[8];
    CHECK_FALSE(GUEST_READABLE(writable, SIZE_MAX));
    CHECK_FALSE(GUEST_WRITABLE(writable + 4, uintptr_t(0) - uintptr_t(writable)));
    static const char text[] = "platform";
    CHECK(GUEST_READABLE(text, sizeof text));
}
