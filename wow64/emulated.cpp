// The emulated guest CPU: the Unicorn engine runs the guest's code, one engine per thread, with
// every arena region mapped at its own address (guest address == host address), so the guest
// and the platform share every byte. A thunk traps (int $0x80): the engine stops, the platform's
// handler runs here in the driver loop of CALL_GUEST, and the guest resumes at the thunk's ret.
// The engine is never started from inside one of its hooks, so a handler that calls the guest
// again just runs the same engine once more from host code.
//
// The engine turns the guest's locked instructions (lock xadd, lock cmpxchg) into plain reads
// and writes, atomic only while no other engine runs at the same time. So the guest code of one
// thread runs at a time: a thread takes its turn before its engine runs and gives it back when
// the engine stops (for a thunk's handler, which may block, at the return, on a fault), and a
// watchdog ends a turn that has lasted a slice while another thread waits.
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <unicorn/unicorn.h>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "ground/lines.h"
#include "wow64/arena.h"
#include "wow64/cpus.h"

namespace guestcpu {
namespace {

constexpr uint32_t PAGE = 4096;
// A thunk: mov $index,%eax ; int $0x80 ; ret $argbytes. The engine stops after the int with
// EIP at the ret.
constexpr uint8_t THUNK_TRAP = 0x80;
constexpr uint32_t THUNK_TRAP_END = 7;
// The x87 control word a thread starts with, as in a native Linux thread.
constexpr uint16_t INITIAL_FPCW = 0x037F;

// Where every guest function called from the platform returns to: each run of the engine
// ends there.
uint32_t g_return_stub;

uint32_t low(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Why the engine last stopped, besides reaching the return stub.
enum class STOP { NONE, INTERRUPT, MEMORY, PREEMPTED };

void futex_wait(std::atomic<uint32_t>& word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<uint32_t>& word, int count) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// The turns to run guest code, a ticket lock: a thread draws the next ticket and runs when
// g_serving reaches it, so threads run in the order they asked. A turn nobody else wants costs
// two locked instructions and no system call.
std::atomic<uint32_t> g_next_ticket{0};
std::atomic<uint32_t> g_serving{0};
// The turn the watchdog ends: its engine stops at the start of its next translated block.
std::atomic<uint32_t> g_preempt_ticket{UINT32_MAX};

// The watchdog: a host thread, started when a second thread runs guest code, that ends a turn
// which has lasted a slice while another thread waits. It sleeps on g_watchdog_idle while
// nobody waits.
constexpr long SLICE_NS = 5 * 1000 * 1000;
std::atomic<int> g_engine_count{0};
std::atomic<bool> g_watchdog_started{false};
std::atomic<uint32_t> g_watchdog_idle{0};

bool someone_waits() {
    return g_next_ticket.load() - g_serving.load() > 1;
}

void watch() {
    uint32_t seen = 0;
    bool looking = false;  // whether seen is the turn the last look found
    for (;;) {
        if (!someone_waits()) {
            g_watchdog_idle.store(1);
            if (!someone_waits()) futex_wait(g_watchdog_idle, 1);
            g_watchdog_idle.store(0);
            looking = false;
            continue;
        }
        uint32_t turn = g_serving.load();
        if (looking && turn == seen) g_preempt_ticket.store(turn);
        seen = turn;
        looking = true;
        timespec slice = {0, SLICE_NS};
        nanosleep(&slice, nullptr);
    }
}

void start_watchdog() {
    if (g_watchdog_started.exchange(true)) return;
    std::thread(watch).detach();
}

// Waits for this thread's turn to run guest code; returns its ticket.
uint32_t take_turn() {
    constexpr int SPINS = 200;  // a turn often ends within a few microseconds
    uint32_t ticket = g_next_ticket.fetch_add(1);
    uint32_t serving = g_serving.load();
    if (serving == ticket) return ticket;
    if (g_watchdog_idle.exchange(0) == 1) futex_wake(g_watchdog_idle, 1);
    for (int i = 0; i < SPINS && serving != ticket; i++) {
        __builtin_ia32_pause();
        serving = g_serving.load();
    }
    while (serving != ticket) {
        futex_wait(g_serving, serving);
        serving = g_serving.load();
    }
    return ticket;
}

void end_turn() {
    uint32_t next = g_serving.load(std::memory_order_relaxed) + 1;
    g_serving.store(next);
    if (g_next_ticket.load() != next) futex_wake(g_serving, INT_MAX);
}

struct ENGINE {
    uc_engine* uc = nullptr;
    void* stack = nullptr;
    size_t mapped = 0;                 // arena regions mapped so far
    uint32_t generation = UINT32_MAX;  // the arena's generation they were read at
    int depth = 0;                     // guest calls in progress on this thread
    STOP stop = STOP::NONE;
    uint32_t interrupt = 0;
    uint64_t access = 0;               // the address of a faulting access
    GUESTSTATE last{};                 // where the guest last called the platform or faulted
    bool known = false;
    uint32_t ticket = 0;               // of the turn its guest code runs in

    void release() {
        if (uc) {
            uc_close(uc);
            g_engine_count--;
        }
        if (stack) arena::FREE_STACK(stack, GUEST_STACK_BYTES);
        uc = nullptr;
        stack = nullptr;
        mapped = 0;
        generation = UINT32_MAX;
        depth = 0;
        known = false;
    }
    ~ENGINE() { release(); }
};
thread_local ENGINE t_engine;

// A child made by fork has none of the other threads: no turn taken or waited for, no watchdog,
// no engine but this thread's.
void after_fork_in_child() {
    g_next_ticket.store(0);
    g_serving.store(0);
    g_watchdog_started.store(false);
    g_watchdog_idle.store(0);
    g_engine_count.store(t_engine.uc ? 1 : 0);
}

// The registers a call from the platform changes, restored for the guest code it nested in.
int SAVED_REGISTERS[] = {
    UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI,
    UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP, UC_X86_REG_EFLAGS,
};
constexpr int SAVED_COUNT = sizeof SAVED_REGISTERS / sizeof SAVED_REGISTERS[0];

struct REGISTERS {
    uint32_t values[SAVED_COUNT];
    void read(uc_engine* uc) {
        void* at[SAVED_COUNT];
        for (int i = 0; i < SAVED_COUNT; i++) at[i] = &values[i];
        uc_reg_read_batch(uc, SAVED_REGISTERS, at, SAVED_COUNT);
    }
    void write(uc_engine* uc) const {
        const void* at[SAVED_COUNT];
        for (int i = 0; i < SAVED_COUNT; i++) at[i] = &values[i];
        uc_reg_write_batch(uc, SAVED_REGISTERS, const_cast<void* const*>(at), SAVED_COUNT);
    }
};

uint32_t read_register(uc_engine* uc, int id) {
    uint32_t value = 0;
    uc_reg_read(uc, id, &value);
    return value;
}

void write_register(uc_engine* uc, int id, uint32_t value) {
    uc_reg_write(uc, id, &value);
}

// Maps the regions the arena added since the last look; true when there were any.
bool map_new_regions(ENGINE& e) {
    uint32_t generation = arena::GENERATION();
    if (generation == e.generation) return false;
    std::vector<arena::REGION> regions(arena::REGIONS(nullptr, 0));
    size_t count = arena::REGIONS(regions.data(), regions.size());
    if (count > regions.size()) count = regions.size();  // more were added meanwhile: next time
    for (size_t i = e.mapped; i < count; i++) {
        const arena::REGION& region = regions[i];
        uint32_t permissions = region.exec ? UC_PROT_ALL : region.writable ? UC_PROT_READ | UC_PROT_WRITE : UC_PROT_READ;
        void* memory = reinterpret_cast<void*>(static_cast<uintptr_t>(region.begin));
        uc_err error = uc_mem_map_ptr(e.uc, region.begin, region.size, permissions, memory);
        if (error)
            FATAL_STOPF("The emulated guest CPU cannot map the guest's memory at %#x (%u bytes): %s.", region.begin,
                        region.size, uc_strerror(error));
    }
    bool added = count > e.mapped;
    e.mapped = count;
    e.generation = generation;
    return added;
}

void on_interrupt(uc_engine* uc, uint32_t number, void* data) {
    ENGINE& e = *static_cast<ENGINE*>(data);
    e.stop = STOP::INTERRUPT;
    e.interrupt = number;
    uc_emu_stop(uc);
}

// An access outside the mapped memory: memory the arena handed out since the last look is
// mapped and the access retried; anything else is a fault.
bool on_unmapped(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* data) {
    ENGINE& e = *static_cast<ENGINE*>(data);
    if (map_new_regions(e)) return true;
    e.stop = STOP::MEMORY;
    e.access = address;
    return false;
}

// At the start of each translated block: the watchdog ended this engine's turn. Stopping here
// is clean: none of the block has run and EIP is the block's address. (uc_emu_stop from another
// thread may take effect just after a memory access inside a block and leave EIP at the
// block's start, so the guest would run part of the block twice.)
void on_block(uc_engine* uc, uint64_t, uint32_t, void* data) {
    ENGINE& e = *static_cast<ENGINE*>(data);
    if (g_preempt_ticket.load(std::memory_order_relaxed) != e.ticket || e.stop != STOP::NONE) return;
    e.stop = STOP::PREEMPTED;
    uc_emu_stop(uc);
}

// Code fetched from data memory.
bool on_protection(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* data) {
    ENGINE& e = *static_cast<ENGINE*>(data);
    e.stop = STOP::MEMORY;
    e.access = address;
    return false;
}

// The thread's engine, made on its first call into the guest.
ENGINE& this_engine() {
    ENGINE& e = t_engine;
    if (e.uc) return e;
    uc_err error = uc_open(UC_ARCH_X86, UC_MODE_32, &e.uc);
    if (error) FATAL_STOPF("The emulated guest CPU cannot start: %s.", uc_strerror(error));
    uc_hook hook;
    uc_hook_add(e.uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), &e, 1, 0);
    uc_hook_add(e.uc, &hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(on_unmapped), &e, 1, 0);
    uc_hook_add(e.uc, &hook, UC_HOOK_MEM_PROT, reinterpret_cast<void*>(on_protection), &e, 1, 0);
    uc_hook_add(e.uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), &e, 1, 0);
    write_register(e.uc, UC_X86_REG_FPCW, INITIAL_FPCW);
    e.stack = arena::ALLOC_STACK(GUEST_STACK_BYTES);
    if (!e.stack) FATAL_STOPF("No room in the guest's memory for a thread's guest stack.");
    map_new_regions(e);
    if (++g_engine_count > 1) start_watchdog();
    return e;
}

// One call from the platform into the guest: the guest code it interrupts (when the platform
// was called from the guest) gets its registers back when the call ends, also when an
// exception from a handler ends it.
class LEVEL {
public:
    explicit LEVEL(ENGINE& e) : e_(e), nested_(e.depth > 0) {
        if (nested_) outer_.read(e.uc);
        e.depth++;
    }
    ~LEVEL() {
        e_.depth--;
        if (nested_) outer_.write(e_.uc);
        if (e_.depth == 0) e_.known = false;
    }
    bool nested() const { return nested_; }

private:
    ENGINE& e_;
    bool nested_;
    REGISTERS outer_;
};

// The signal native code gets for each processor exception; any other one is SIGSEGV (a general
// protection fault: an int instruction, into, bound).
struct EXCEPTIONSIGNAL {
    uint32_t vector;
    int signal;
};
const EXCEPTIONSIGNAL EXCEPTION_SIGNALS[] = {
    {0, SIGFPE},    // divide error
    {1, SIGTRAP},   // debug
    {3, SIGTRAP},   // int3
    {6, SIGILL},    // invalid opcode
    {16, SIGFPE},   // x87 floating-point error
    {17, SIGBUS},   // alignment check
    {19, SIGFPE},   // SIMD floating-point error
};

int signal_of_exception(uint32_t vector) {
    for (const EXCEPTIONSIGNAL& entry : EXCEPTION_SIGNALS)
        if (entry.vector == vector) return entry.signal;
    return SIGSEGV;
}

// What the scratch engine saw running one instruction.
struct PROBE {
    uint32_t at;
    uint32_t size;
    bool faulted;
    uint64_t access;
};

void on_probe_code(uc_engine*, uint64_t address, uint32_t size, void* data) {
    PROBE& probe = *static_cast<PROBE*>(data);
    if (address == probe.at && probe.size == 0) probe.size = size;
}

bool on_probe_access(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* data) {
    PROBE& probe = *static_cast<PROBE*>(data);
    if (!probe.faulted) probe.access = address;
    probe.faulted = true;
    return false;
}

// Unicorn 2.0 leaves EIP at the start of the translated block when a data access faults (the
// other registers are exact). The faulting instruction is found by running the block's
// instructions one at a time in a scratch engine that holds only a copy of the code, each from
// the registers as they are now, and taking the first whose access faults at the same address.
// Runs only on a fault; block when nothing matches.
uint32_t faulting_instruction(ENGINE& e, uint32_t block, uint64_t access) {
    constexpr uint32_t CODE_PAGES = 3;
    constexpr int MOST_INSTRUCTIONS = 512;
    uint32_t first_page = block & ~(PAGE - 1);
    static thread_local uint8_t code[CODE_PAGES * PAGE];
    uint32_t pages = 0;
    while (pages < CODE_PAGES && first_page + uint64_t(pages + 1) * PAGE <= 0x100000000ull &&
           uc_mem_read(e.uc, first_page + pages * PAGE, code + pages * PAGE, PAGE) == UC_ERR_OK)
        pages++;
    uc_engine* scratch;
    if (pages == 0 || uc_open(UC_ARCH_X86, UC_MODE_32, &scratch) != UC_ERR_OK) return block;
    uc_mem_map(scratch, first_page, pages * PAGE, UC_PROT_ALL);
    uc_mem_write(scratch, first_page, code, pages * PAGE);
    PROBE probe{};
    uc_hook hook;
    uc_hook_add(scratch, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_probe_code), &probe, 1, 0);
    uc_hook_add(scratch, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_probe_access), &probe, 1, 0);
    REGISTERS now;
    now.read(e.uc);
    uint32_t found = block;
    uint32_t at = block;
    for (int i = 0; i < MOST_INSTRUCTIONS && at < first_page + pages * PAGE; i++) {
        now.write(scratch);
        probe = {at, 0, false, 0};
        uc_emu_start(scratch, at, 0, 0, 1);
        if (probe.faulted && probe.access == access) {
            found = at;
            break;
        }
        if (probe.size == 0) break;
        at += probe.size;
    }
    uc_close(scratch);
    return found;
}

// Stops on a fault of the guest's own code: the fault handler gets the signal native code
// would get and where the guest was.
[[noreturn]] void stop_on_fault(ENGINE& e, uc_err error, uint32_t eip) {
    int signal = SIGSEGV;
    switch (error) {
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_READ_PROT:
    case UC_ERR_WRITE_PROT:
        eip = faulting_instruction(e, eip, e.access);
        break;
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT:
        break;  // EIP is the address fetched from
    case UC_ERR_INSN_INVALID:
        signal = SIGILL;
        break;
    case UC_ERR_READ_UNALIGNED:
    case UC_ERR_WRITE_UNALIGNED:
    case UC_ERR_FETCH_UNALIGNED:
        signal = SIGBUS;
        break;
    case UC_ERR_OK:
        if (e.stop == STOP::INTERRUPT) {
            signal = signal_of_exception(e.interrupt);
        } else {
            uint8_t previous = 0;  // hlt, which the engine stops after
            if (eip > 0 && uc_mem_read(e.uc, eip - 1, &previous, 1) == UC_ERR_OK && previous == 0xF4) eip--;
        }
        break;
    default:
        break;
    }
    e.last = {eip, read_register(e.uc, UC_X86_REG_ESP)};
    e.known = true;
    GUEST_FAULT(signal, e.last);
}

// Runs the thunk whose trap stopped the engine at eip; false when the trap was not a thunk's.
bool run_thunk(ENGINE& e, uint32_t eip) {
    uint8_t code[THUNK_TRAP_END];
    if (eip < THUNK_TRAP_END || uc_mem_read(e.uc, eip - THUNK_TRAP_END, code, sizeof code) != UC_ERR_OK) return false;
    if (code[0] != 0xB8 || code[5] != 0xCD || code[6] != THUNK_TRAP) return false;
    uint32_t index, caller;
    memcpy(&index, code + 1, 4);
    uint32_t esp = read_register(e.uc, UC_X86_REG_ESP);
    if (uc_mem_read(e.uc, esp, &caller, 4) != UC_ERR_OK) return false;
    e.last = {caller, esp};
    e.known = true;
    uint64_t result = RUN_THUNK(index, reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(esp) + 4));
    write_register(e.uc, UC_X86_REG_EAX, static_cast<uint32_t>(result));
    write_register(e.uc, UC_X86_REG_EDX, static_cast<uint32_t>(result >> 32));
    return true;
}

uint32_t call_guest(uint32_t fn, const uint32_t* args, size_t count) {
    ENGINE& e = this_engine();
    LEVEL level(e);
    uint32_t esp = level.nested() ? read_register(e.uc, UC_X86_REG_ESP) : low(e.stack) + GUEST_STACK_BYTES;
    esp = (esp - 4 * static_cast<uint32_t>(count)) & ~15u;  // the i386 ABI's aligned arguments
    if (count) memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(esp)), args, 4 * count);
    esp -= 4;
    memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(esp)), &g_return_stub, 4);
    write_register(e.uc, UC_X86_REG_ESP, esp);
    uint32_t eip = fn;
    for (;;) {
        map_new_regions(e);
        e.stop = STOP::NONE;
        e.ticket = take_turn();
        uc_err error = uc_emu_start(e.uc, eip, g_return_stub, 0, 0);
        end_turn();
        eip = read_register(e.uc, UC_X86_REG_EIP);
        if (error == UC_ERR_OK && e.stop == STOP::NONE && eip == g_return_stub) break;
        // The watchdog ended the turn: the threads that waited run first, then the guest
        // resumes here.
        if (error == UC_ERR_OK && e.stop == STOP::PREEMPTED) continue;
        bool trap = error == UC_ERR_OK && e.stop == STOP::INTERRUPT && e.interrupt == THUNK_TRAP;
        if (!trap || !run_thunk(e, eip)) stop_on_fault(e, error, eip);
    }
    return read_register(e.uc, UC_X86_REG_EAX);
}

void write_thunk(void* at, uint32_t index, uint32_t argbytes) {
    uint8_t code[THUNK_SIZE];
    memset(code, 0xCC, sizeof code);  // int3 after the ret
    code[0] = 0xB8;                   // mov $index, %eax
    memcpy(code + 1, &index, 4);
    code[5] = 0xCD;                   // int $0x80
    code[6] = THUNK_TRAP;
    if (argbytes) {
        uint16_t n = static_cast<uint16_t>(argbytes);
        code[7] = 0xC2;  // ret $argbytes
        memcpy(code + 8, &n, 2);
    } else {
        code[7] = 0xC3;  // ret
    }
    // No engine drops translations here: a thunk is written once, into space no guest code has
    // run, before its address is handed out, so no engine can hold a translation of it. (A
    // flush of all translations would also cost each engine its whole code buffer, 1 GiB that
    // Unicorn 2.0.1's flush touches page by page.)
    memcpy(at, code, sizeof code);
}

void thread_end() {
    t_engine.release();
}

bool guest_state(GUESTSTATE* out) {
    const ENGINE& e = t_engine;
    if (e.depth == 0 || !e.known) return false;
    *out = e.last;
    return true;
}

bool available(char* why, size_t size) {
    if (uc_arch_supported(UC_ARCH_X86)) return true;
    snprintf(why, size, "the Unicorn engine this program uses was built without x86");
    return false;
}

bool prepare(char* why, size_t size) {
    if (g_return_stub) return true;
    auto* page = static_cast<uint8_t*>(arena::ALLOC_PAGES(PAGE, true));
    if (!page) {
        snprintf(why, size, "no room in the guest's memory for the emulated guest CPU's return stub");
        return false;
    }
    page[0] = 0xF4;  // hlt: never run, each run of the engine ends before it
    g_return_stub = low(page);
    pthread_atfork(nullptr, nullptr, after_fork_in_child);
    return true;
}

const GUESTCPU EMULATED = {
    KIND::EMULATED, "emulated guest CPU", available, prepare, write_thunk, call_guest, thread_end, guest_state,
};

}  // namespace

const GUESTCPU* const EMULATED_CPU = &EMULATED;

}  // namespace guestcpu
