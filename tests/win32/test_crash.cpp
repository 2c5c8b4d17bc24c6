#include <doctest/doctest.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

#include <string>

#include "win32/crash.h"

// Two functions of the program: an "entry" whose call to the other leaves a return address on
// the stack, as a platform frame does.
extern "C" {
__attribute__((noinline)) uintptr_t crash_test_callee() {
    return uintptr_t(__builtin_return_address(0));
}
__attribute__((noinline)) uintptr_t crash_test_entry() {
    uintptr_t returns_to = crash_test_callee();
    asm volatile("" ::: "memory");  // keeps the call a call, not a jump
    return returns_to;
}
}

namespace {
constexpr size_t PAGE = 4096;

// A thread's stack as the report scans it: one page, its first word a return address (or
// none), and a page without access above it, where the scan ends.
struct FakeStack {
    uint32_t* words;
    explicit FakeStack(uintptr_t return_address) {
        void* pages = mmap(nullptr, 2 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        words = static_cast<uint32_t*>(pages);
        mprotect(static_cast<char*>(pages) + PAGE, PAGE, PROT_NONE);
        words[0] = uint32_t(return_address);
    }
    ~FakeStack() { munmap(words, 2 * PAGE); }
    uintptr_t esp() const { return uintptr_t(words); }
};

std::string crash_line(int signal, uintptr_t eip, const FakeStack& stack) {
    char line[512];
    CRASHLINE(signal, eip, stack.esp(), line, sizeof line);
    return line;
}
}  // namespace

TEST_CASE("the crash line names the entry and the code from the symbols read at installation") {
    INSTALLCRASHHANDLERS();
    const uintptr_t in_entry = crash_test_entry();
    const uintptr_t in_callee = uintptr_t(&crash_test_callee) + 2;
    const uintptr_t outside = 0x10;
    struct Case {
        int signal;
        uintptr_t eip, return_address;
        const char* line;
    };
    const Case cases[] = {
        {SIGSEGV, in_callee, in_entry, "Crash: SIGSEGV in crash_test_entry (at crash_test_callee+0x2)\n"},
        {SIGFPE, outside, in_entry, "Crash: SIGFPE in crash_test_entry (at 0x00000010 outside the platform's code)\n"},
        {SIGILL, in_callee, 0, "Crash: SIGILL in crash_test_callee (at crash_test_callee+0x2)\n"},
        {SIGBUS, outside, 0, "Crash: SIGBUS outside any entry point (at 0x00000010 outside the platform's code)\n"},
    };
    for (const Case& c : cases) {
        FakeStack stack(c.return_address);
        CHECK(crash_line(c.signal, c.eip, stack) == c.line);
    }
}
