// The guest CPU the program chose: calls through thunks both ways, nesting, x87 arithmetic,
// faults in guest code, threads. The same cases hold for the native switch and the emulator.
#include <doctest/doctest.h>
#include <fenv.h>
#include <math.h>
#include <setjmp.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "support.h"
#include "wow64/arena.h"
#include "wow64/cpus.h"

using guestcpu::GUESTSTATE;

namespace {

// Thunk numbers of the cases.
constexpr uint32_t RELAY_THUNKS = 100;  // + the argument count
constexpr uint32_t DESCEND_THUNK = 120;
constexpr uint32_t THREAD_THUNKS = 130;  // + the thread
constexpr uint32_t NESTED_FAULT_THUNK = 140;
constexpr uint32_t LEAVE_THUNK = 150;

// What relay reads and writes (guest_code.S).
struct RELAYRECORD {
    uint32_t thunk, count, words[8];
    uint32_t esp_before, esp_after, eax, edx, ebx, esi, edi;
};
static_assert(offsetof(RELAYRECORD, esp_before) == 40 && offsetof(RELAYRECORD, edi) == 64, "as relay has it");

// What the relay's thunk saw.
struct SEENCALL {
    uint32_t index;
    uint32_t words[8];
    bool state_known;
    GUESTSTATE state;
};
SEENCALL g_seen;

// A result that depends on the index and every word, different in its two halves.
uint64_t mix(uint32_t index, const uint32_t* words, uint32_t count) {
    uint32_t sum = index;
    for (uint32_t i = 0; i < count; i++) sum = sum * 31 + words[i];
    return uint64_t(~sum) << 32 | sum;
}

uint64_t record_relayed_call(uint32_t index, const uint32_t* args) {
    uint32_t count = index - RELAY_THUNKS;
    g_seen.index = index;
    memcpy(g_seen.words, args, 4 * std::min(count, 8u));
    g_seen.state_known = guestcpu::GUEST_STATE(&g_seen.state);
    return mix(index, args, count);
}

// What x87_math reads and writes (guest_code.S).
struct X87RECORD {
    double a, b, sqrt_a, quotient, quotient_24;
    int32_t rounded_a, rounded_b;
    double sine_a;
    uint16_t control, control_24;
};
static_assert(offsetof(X87RECORD, rounded_a) == 40 && offsetof(X87RECORD, control_24) == 58, "as x87_math has it");

template <typename T>
T* arena_record() {
    return static_cast<T*>(arena::ALLOC(sizeof(T)));
}

// A fault as a handler under test saw it.
struct FAULT {
    int signal;
    uint32_t eip, esp;
};

[[noreturn]] void throw_fault(int signal, const GUESTSTATE& where) {
    throw FAULT{signal, where.eip, where.esp};
}

// Reporting a fault from a child process: the emulator's fault handler, or a signal handler for
// the native switch (a fault there is a signal in 32-bit code).
int g_report;

void report(const FAULT& fault) {
    ssize_t written = write(g_report, &fault, sizeof fault);
    (void)written;
    _exit(0);
}

void report_emulated_fault(int signal, const GUESTSTATE& where) {
    report({signal, where.eip, where.esp});
}

void report_native_fault(int signal, siginfo_t*, void* context) {
    const mcontext_t& m = static_cast<ucontext_t*>(context)->uc_mcontext;
    uint16_t cs = static_cast<uint16_t>(m.gregs[REG_CSGSFS] & 0xFFFF);
    // A fault in 64-bit code is the platform's, not the guest's.
    report({cs == 0x23 ? signal : -signal, static_cast<uint32_t>(m.gregs[REG_RIP]),
            static_cast<uint32_t>(m.gregs[REG_RSP])});
}

// Calls fn(arg) in a child process and returns the fault it reported; signal 0 when the call
// returned.
FAULT fault_in_child(const uint8_t* fn, uint32_t arg) {
    int pipe_ends[2];
    REQUIRE(pipe(pipe_ends) == 0);
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        g_report = pipe_ends[1];
        guestcpu::SET_FAULT_HANDLER(report_emulated_fault);
        static char alternate[64 << 10];
        stack_t stack = {};
        stack.ss_sp = alternate;
        stack.ss_size = sizeof alternate;
        sigaltstack(&stack, nullptr);
        struct sigaction action = {};
        action.sa_sigaction = report_native_fault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        for (int signal : {SIGSEGV, SIGILL, SIGFPE, SIGBUS, SIGTRAP}) sigaction(signal, &action, nullptr);
        CALL(fn, {arg});
        report({0, 0, 0});
    }
    close(pipe_ends[1]);
    FAULT fault = {-1, 0, 0};
    ssize_t got = read(pipe_ends[0], &fault, sizeof fault);
    close(pipe_ends[0]);
    int status;
    waitpid(child, &status, 0);
    if (got != sizeof fault) fault.signal = -1;
    return fault;
}

}  // namespace

TEST_SUITE("guest CPU") {

TEST_CASE("thunks take 0 to 8 argument words, remove them, keep ebx esi edi ebp and return edx:eax") {
    SKIP_WITHOUT_CPU();
    MESSAGE((std::string("running on the ") + guestcpu::CHOSEN_NAME()));
    guestcpu::SET_THUNK_HANDLER(record_relayed_call);
    GUESTSTATE outside;
    CHECK_FALSE(guestcpu::GUEST_STATE(&outside));
    RELAYRECORD* r = arena_record<RELAYRECORD>();
    for (uint32_t count = 0; count <= 8; count++) {
        CAPTURE(count);
        memset(r, 0xCC, sizeof *r);
        r->thunk = THUNK(RELAY_THUNKS + count, 4 * count);
        r->count = count;
        for (uint32_t i = 0; i < count; i++) r->words[i] = 0x01000193u * (count + 1) + i * 0x11111111u;
        g_seen = {};
        uint32_t eax = CALL(relay, {LOW(r)});
        uint64_t expected = mix(RELAY_THUNKS + count, r->words, count);
        CHECK(g_seen.index == RELAY_THUNKS + count);
        CHECK(memcmp(g_seen.words, r->words, 4 * count) == 0);
        CHECK(r->esp_after == r->esp_before);
        CHECK(r->eax == uint32_t(expected));
        CHECK(r->edx == uint32_t(expected >> 32));
        CHECK(eax == uint32_t(expected));
        CHECK(r->ebx == 0xB0B0B0B0);
        CHECK(r->esi == 0x51515151);
        CHECK(r->edi == 0xD1D1D1D1);
        // Inside the handler: the guest stood at the call, its return address on top.
        CHECK(g_seen.state_known);
        CHECK(g_seen.state.eip == GUEST(relay_returned));
        CHECK(g_seen.state.esp == r->esp_before - 4 * count - 4);
    }
    CHECK_FALSE(guestcpu::GUEST_STATE(&outside));
    arena::FREE(r);
}

TEST_CASE("guest -> host -> guest nests three deep, each level on the stack below the last") {
    SKIP_WITHOUT_CPU();
    static uint32_t entry_at[4];
    // descend(n) is thunk(n) * 10 + n; the thunk answers 7 at 0 and descend(n - 1) + 100 above.
    guestcpu::SET_THUNK_HANDLER([](uint32_t index, const uint32_t* args) -> uint64_t {
        uint32_t n = args[0];
        if (index != DESCEND_THUNK || n > 3) return 0;
        entry_at[n] = LOW(args);
        return n == 0 ? 7 : CALL(descend, {THUNK(DESCEND_THUNK, 4), n - 1}) + 100;
    });
    uint32_t top = CALL(entry_esp, {0});
    CHECK(CALL(descend, {THUNK(DESCEND_THUNK, 4), 3}) == 181123);
    uint32_t first[4];
    memcpy(first, entry_at, sizeof first);
    CHECK(first[3] < top);
    CHECK(first[2] < first[3]);
    CHECK(first[1] < first[2]);
    CHECK(first[0] < first[1]);
    // Everything unwound: the same frames the next time, the same top after.
    CHECK(CALL(descend, {THUNK(DESCEND_THUNK, 4), 3}) == 181123);
    CHECK(memcmp(first, entry_at, sizeof first) == 0);
    CHECK(CALL(entry_esp, {0}) == top);
}

TEST_CASE("x87 arithmetic in guest code") {
    SKIP_WITHOUT_CPU();
    struct CASE {
        double a, b;
        int32_t rounded_a, rounded_b;
    };
    // Values a float holds exactly, so the 24-bit quotient is a float division toward zero.
    const CASE CASES[] = {
        {1.0, 3.0, 1, 3},
        {2.5, 3.5, 2, 4},
        {-7.25, 0.75, -7, 1},
        {1e6, 7.0, 1000000, 7},
        {0.5, -1024.0, 0, -1024},
    };
    X87RECORD* x = arena_record<X87RECORD>();
    for (const CASE& c : CASES) {
        CAPTURE(c.a);
        CAPTURE(c.b);
        memset(x, 0, sizeof *x);
        x->a = c.a;
        x->b = c.b;
        CALL(x87_math, {LOW(x)});
        // The quotient at the x87's 64-bit precision, then rounded to a double as fstpl does.
        double quotient = static_cast<double>(static_cast<long double>(c.a) / c.b);
        fesetround(FE_TOWARDZERO);
        volatile float fa = static_cast<float>(c.a), fb = static_cast<float>(c.b);
        float quotient_24 = fa / fb;
        fesetround(FE_TONEAREST);
        if (c.a >= 0)
            CHECK(x->sqrt_a == sqrt(c.a));
        else
            CHECK(isnan(x->sqrt_a));
        CHECK(x->quotient == quotient);
        CHECK(x->quotient_24 == static_cast<double>(quotient_24));
        CHECK(x->rounded_a == c.rounded_a);
        CHECK(x->rounded_b == c.rounded_b);
        CHECK(fabs(x->sine_a - sin(c.a)) <= 1e-15 * fabs(sin(c.a)) + 1e-300);
        CHECK(x->control == 0x037F);  // a thread's control word: 64-bit precision, all masked
    }
    arena::FREE(x);
}

TEST_CASE("a fault in guest code reaches the handler with the native signal and the guest's eip and esp") {
    SKIP_WITHOUT_CPU();
    uint8_t* data = static_cast<uint8_t*>(arena::ALLOC_PAGES(4096));
    REQUIRE(data);
    struct CASE {
        const char* what;
        const uint8_t* fn;
        uint32_t arg;
        int signal;
        const uint8_t* at;  // null: the eip is arg itself
        int32_t esp;        // from esp at entry
    };
    // The lowest address of this thread's guest stack (its entry lies in the stack's top page).
    uint32_t entry = CALL(entry_esp, {0});
    uint32_t stack_floor = ((entry + 4095) & ~4095u) - uint32_t(guestcpu::GUEST_STACK_BYTES);
    const CASE CASES[] = {
        {"read of 0x1000", fault_read, 0x1000, SIGSEGV, fault_read_at, 0},
        // Running out of stack faults: nothing of the arena lies just below a guest stack.
        {"a write just below the guest stack", fault_write, stack_floor - 4, SIGSEGV, fault_write_at, 0},
        {"read of 0xfffff000", fault_read, 0xFFFFF000u, SIGSEGV, fault_read_at, 0},
        {"write to 0x1000", fault_write, 0x1000, SIGSEGV, fault_write_at, 0},
        {"read of 0x1000 after a push and other work", fault_after_work, 0x1000, SIGSEGV, fault_after_work_at, -4},
        {"x87 load from 0x2000", fault_x87, 0x2000, SIGSEGV, fault_x87_at, 0},
        {"an invalid instruction", fault_invalid, 0, SIGILL, fault_invalid_at, 0},
        {"division by zero", fault_divide, 1, SIGFPE, fault_divide_at, 0},
        {"a jump to 0x1000", fault_jump, 0x1000, SIGSEGV, nullptr, 0},
        {"a jump into data pages", fault_jump, LOW(data), SIGSEGV, nullptr, 0},
    };
    for (const CASE& c : CASES) {
        CAPTURE(c.what);
        FAULT fault = fault_in_child(c.fn, c.arg);
        CHECK(fault.signal == c.signal);
        CHECK(fault.eip == (c.at ? GUEST(c.at) : c.arg));
        CHECK(fault.esp == entry + c.esp);
    }
    arena::FREE_PAGES(data, 4096);
}

TEST_CASE("the emulator's default fault handler prints the crash line and ends with the signal") {
    SKIP_WITHOUT_CPU();
    if (guestcpu::CHOSEN() == guestcpu::KIND::NATIVE) {
        MESSAGE("not for the native switch: its faults are signals");
        return;
    }
    int pipe_ends[2];
    REQUIRE(pipe(pipe_ends) == 0);
    uint32_t at = GUEST(fault_divide_at);
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        dup2(pipe_ends[1], STDERR_FILENO);
        guestcpu::SET_FAULT_HANDLER(nullptr);
        CALL(fault_divide, {1});
        _exit(0);
    }
    close(pipe_ends[1]);
    char output[256] = "";
    ssize_t got = read(pipe_ends[0], output, sizeof output - 1);
    close(pipe_ends[0]);
    output[got > 0 ? got : 0] = 0;
    int status = 0;
    waitpid(child, &status, 0);
    char expected[96];
    snprintf(expected, sizeof expected, "Crash: SIGFPE in guest code at 0x%08x\n", at);
    CHECK(std::string(output) == expected);
    CHECK(WIFSIGNALED(status));
    CHECK(WTERMSIG(status) == SIGFPE);
}

TEST_CASE("after a fault handler throws, the thread runs guest code again") {
    SKIP_WITHOUT_CPU();
    if (guestcpu::CHOSEN() == guestcpu::KIND::NATIVE) {
        MESSAGE("not for the native switch: its faults are signals, nothing throws through guest code");
        return;
    }
    guestcpu::SET_FAULT_HANDLER(throw_fault);
    uint32_t top = CALL(entry_esp, {0});
    CHECK_THROWS_AS(CALL(fault_x87, {0x2000}), FAULT);
    // A fault two calls deep, under a host handler.
    guestcpu::SET_THUNK_HANDLER([](uint32_t, const uint32_t* args) -> uint64_t { return CALL(fault_read, {args[0]}); });
    try {
        CALL(count_calls, {THUNK(NESTED_FAULT_THUNK, 4), 3});
        FAIL("no fault");
    } catch (const FAULT& fault) {
        CHECK(fault.signal == SIGSEGV);
        CHECK(fault.eip == GUEST(fault_read_at));
        GUESTSTATE state;
        CHECK_FALSE(guestcpu::GUEST_STATE(&state));
    }
    guestcpu::SET_FAULT_HANDLER(nullptr);
    CHECK(CALL(entry_esp, {0}) == top);
    X87RECORD* x = arena_record<X87RECORD>();
    x->a = 2.0;
    x->b = 4.0;
    CALL(x87_math, {LOW(x)});
    CHECK(x->sqrt_a == sqrt(2.0));
    CHECK(x->quotient == 0.5);
    arena::FREE(x);
    guestcpu::SET_THUNK_HANDLER(record_relayed_call);
    RELAYRECORD* r = arena_record<RELAYRECORD>();
    r->thunk = THUNK(RELAY_THUNKS + 2, 8);
    r->count = 2;
    r->words[0] = 5;
    r->words[1] = 6;
    CHECK(CALL(relay, {LOW(r)}) == uint32_t(mix(RELAY_THUNKS + 2, r->words, 2)));
    CHECK(r->esp_after == r->esp_before);
    CHECK(r->ebx == 0xB0B0B0B0);
    arena::FREE(r);
}

TEST_CASE("two threads run guest code at once, each on its own stack") {
    SKIP_WITHOUT_CPU();
    constexpr uint32_t CALLS = 20000, MEET_AT = CALLS / 2;
    struct SEEN {
        uint32_t lowest = UINT32_MAX, highest = 0;
        bool met = false;
    };
    static SEEN seen[2];
    static std::atomic<int> arrived;
    seen[0] = seen[1] = SEEN();
    arrived = 0;
    // Each thread's thunk answers 3i + its index; halfway both wait for each other, inside a
    // handler their own guest code called.
    guestcpu::SET_THUNK_HANDLER([](uint32_t index, const uint32_t* args) -> uint64_t {
        SEEN& s = seen[index - THREAD_THUNKS];
        s.lowest = std::min(s.lowest, LOW(args));
        s.highest = std::max(s.highest, LOW(args));
        if (args[0] == MEET_AT) {
            arrived++;
            auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (arrived < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
            s.met = arrived == 2;
        }
        return args[0] * 3 + index;
    });
    uint32_t results[2];
    auto run = [&results](int t) {
        results[t] = CALL(count_calls, {THUNK(THREAD_THUNKS + t, 4), CALLS});
        guestcpu::THREAD_END();
    };
    uint32_t main_stack = CALL(entry_esp, {0});
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    for (uint32_t t = 0; t < 2; t++) {
        CAPTURE(t);
        CHECK(results[t] == 3 * (CALLS * (CALLS - 1) / 2) + CALLS * (THREAD_THUNKS + t));
        CHECK(seen[t].met);
        CHECK(seen[t].lowest <= seen[t].highest);
        bool below_main = seen[t].highest < main_stack - (1 << 20);
        bool above_main = seen[t].lowest > main_stack;
        CHECK((below_main || above_main));
    }
    CHECK((seen[0].highest < seen[1].lowest || seen[1].highest < seen[0].lowest));
}

TEST_CASE("memory the arena hands out while guest code runs is there for it") {
    SKIP_WITHOUT_CPU();
    uint32_t* flag = arena_record<uint32_t>();
    uint32_t* where = arena_record<uint32_t>();
    uint32_t result = 0;
    bool faulted = false;
    std::thread reader([&] {
        guestcpu::SET_FAULT_HANDLER(throw_fault);
        try {
            result = CALL(wait_and_read, {LOW(flag), LOW(where)});
        } catch (const FAULT&) {
            faulted = true;
        }
        guestcpu::THREAD_END();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the guest spins meanwhile
    // Runs until the arena adds a region, which the running guest has not seen.
    constexpr size_t RUN = 8 << 20;
    std::vector<uint32_t*> runs;
    uint32_t generation = arena::GENERATION();
    while (arena::GENERATION() == generation && runs.size() < 1000) runs.push_back(static_cast<uint32_t*>(arena::ALLOC_PAGES(RUN)));
    REQUIRE(runs.back());
    uint32_t* last = runs.back() + RUN / 4 - 1;
    *last = 0x600DF00D;
    *where = LOW(last);
    __atomic_store_n(flag, 1, __ATOMIC_RELEASE);
    reader.join();
    guestcpu::SET_FAULT_HANDLER(nullptr);
    CHECK_FALSE(faulted);
    CHECK(result == 0x600DF00D);
    for (uint32_t* run : runs) arena::FREE_PAGES(run, RUN);
    arena::FREE(flag);
    arena::FREE(where);
}

TEST_CASE("a thread's guest stack goes back to the arena when the thread ends") {
    SKIP_WITHOUT_CPU();
    // Threads one after the other: each new stack is the first fit, so a stack given back is
    // the next thread's, and every call starts at the same place. A thread ends its guest code
    // with THREAD_END, by ending, or with THREAD_END after a longjmp out of its guest calls (as
    // ExitThread leaves them).
    enum class END { THREAD_END, THREAD_EXIT, LONGJMP };
    static jmp_buf leave;
    std::vector<uint32_t> entries;
    for (int i = 0; i < 6; i++) {
        END end = static_cast<END>(i % 3);
        std::thread t([&entries, end] {
            entries.push_back(CALL(entry_esp, {0}));
            if (end == END::THREAD_EXIT) return;
            if (end == END::LONGJMP) {
                guestcpu::SET_THUNK_HANDLER([](uint32_t, const uint32_t*) -> uint64_t { longjmp(leave, 1); });
                if (setjmp(leave) == 0) CALL(count_calls, {THUNK(LEAVE_THUNK, 4), 5});
            }
            guestcpu::THREAD_END();
            GUESTSTATE state;
            CHECK_FALSE(guestcpu::GUEST_STATE(&state));
            entries.push_back(CALL(entry_esp, {0}));  // a new stack
            guestcpu::THREAD_END();
        });
        t.join();
    }
    REQUIRE(entries.size() == 10);
    CHECK(arena::IN_ARENA(HOST<void>(entries[0]), 4));
    for (uint32_t entry : entries) CHECK(entry == entries[0]);
}

}  // TEST_SUITE

TEST_SUITE("choice") {

TEST_CASE("VANTOR_GUEST_CPU forces a guest CPU; without it the native switch comes first") {
    char native_why[256] = "";
    bool native = guestcpu::NATIVE_AVAILABLE(native_why, sizeof native_why);
    MESSAGE((std::string("native switch here: ") + (native ? "yes" : native_why)));
    // The emulator's name when it is built in: the tests' own choice tells.
    bool emulator_built = CPU_READY() || strstr(CPU_WHY(), "without the Unicorn engine") == nullptr;
    std::string native_result = native ? "chosen: native 32-bit switch" : std::string("refused: ") + native_why;
    std::string emulated_result = emulator_built ? "chosen: emulated guest CPU"
                                                 : "refused: VANTOR_GUEST_CPU=emulated: this build has no emulated guest CPU";
    std::string unforced_result = native || !emulator_built ? native_result : emulated_result;
    struct CASE {
        const char* variable;  // null: unset
        std::string expect;    // the child's first line starts so
    };
    const CASE CASES[] = {
        {nullptr, unforced_result},
        {"", unforced_result},
        {"native", native_result},
        {"emulated", emulated_result},
        {"Emulated", "refused: VANTOR_GUEST_CPU=Emulated: the choices are native and emulated"},
    };
    const char* was = getenv("VANTOR_GUEST_CPU");
    std::string saved = was ? was : "";
    for (const CASE& c : CASES) {
        CAPTURE(c.variable);
        if (c.variable)
            setenv("VANTOR_GUEST_CPU", c.variable, 1);
        else
            unsetenv("VANTOR_GUEST_CPU");
        char output[1024] = "";
        int status = RUN_FRESH("choose", output, sizeof output);
        CAPTURE(output);
        CHECK(status == 0);
        CHECK(std::string(output).compare(0, c.expect.size(), c.expect) == 0);
    }
    if (was)
        setenv("VANTOR_GUEST_CPU", saved.c_str(), 1);
    else
        unsetenv("VANTOR_GUEST_CPU");
}

}  // TEST_SUITE

// CHOOSE in a fresh process, as VANTOR_GUEST_CPU says: prints what it chose or why it refused.
int CHILD_CHOOSE() {
    char why[512] = "";
    if (!guestcpu::CHOOSE(why, sizeof why)) {
        printf("refused: %s\n", why);
        return 0;
    }
    printf("chosen: %s\n", guestcpu::CHOSEN_NAME());
    return 0;
}
