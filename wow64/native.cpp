// The native switch: guest code runs in the machine's 32-bit code segment (GDT selector 0x23,
// __USER32_CS on Linux) and far-calls 64-bit code through thunks; switch.S has the transitions.
// Here: whether this machine offers the segment, the transition page, the thunks and each
// thread's guest stack.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "ground/lines.h"
#include "wow64/arena.h"
#include "wow64/cpus.h"

#define SWITCH_TLS __attribute__((tls_model("initial-exec"), visibility("hidden")))
#define SWITCH_SHARED __attribute__((visibility("hidden")))

// What switch.S reads and writes (see there).
extern "C" {
SWITCH_TLS __thread uint64_t vantor_host_rsp;
SWITCH_TLS __thread uint32_t vantor_guest_esp;
SWITCH_TLS __thread uint32_t vantor_last_eip;
SWITCH_TLS __thread uint32_t vantor_last_esp;
SWITCH_SHARED uint16_t vantor_cs32 = 0x23;
SWITCH_SHARED uint16_t vantor_ds32 = 0x2b;
SWITCH_SHARED uint32_t vantor_return_stub;

SWITCH_SHARED void vantor_switch_enter();
SWITCH_SHARED void vantor_switch_return();
SWITCH_SHARED uint64_t vantor_switch_call(uint32_t fn, const uint32_t* args, uint32_t count);
SWITCH_SHARED uint64_t vantor_switch_thunk(uint32_t index, const uint32_t* args);
}

uint64_t vantor_switch_thunk(uint32_t index, const uint32_t* args) {
    return guestcpu::RUN_THUNK(index, args);
}

namespace guestcpu {
namespace {

constexpr uint16_t USER32_CS = 0x23;

// The transition page, in the arena's executable memory: the 64-bit trampolines, the far
// pointers the 32-bit code jumps through, and the 32-bit stub a guest function returns to.
struct TRANSITIONPAGE {
    uint8_t enter_tramp[16];   // jmp *0(%rip) ; .quad vantor_switch_enter
    uint8_t return_tramp[16];  // jmp *0(%rip) ; .quad vantor_switch_return
    uint32_t enter_far[2];     // m16:32 -> enter_tramp, the 64-bit code selector
    uint32_t return_far[2];    // m16:32 -> return_tramp
    uint8_t return_stub[16];   // ljmp *return_far
    uint8_t trial[32];         // the guest code of the trial run (native_trial)
};
TRANSITIONPAGE* g_page;

uint32_t low(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

void put_tramp(uint8_t* at, void (*target)()) {
    static const uint8_t JMP_RIP[6] = {0xFF, 0x25, 0, 0, 0, 0};
    uint64_t address = reinterpret_cast<uintptr_t>(target);
    memcpy(at, JMP_RIP, sizeof JMP_RIP);
    memcpy(at + sizeof JMP_RIP, &address, sizeof address);
}

uint16_t current_cs() {
    uint16_t cs;
    __asm__ volatile("mov %%cs, %0" : "=r"(cs));
    return cs;
}

uint16_t current_ss() {
    uint16_t ss;
    __asm__ volatile("mov %%ss, %0" : "=r"(ss));
    return ss;
}

// Whether the CPU takes selector as a present 32-bit code segment usable at privilege 3.
bool is_user_code32(uint16_t selector) {
    uint32_t rights = 0;
    uint8_t valid = 0;
    __asm__ volatile("lar %2, %0; setz %1" : "=r"(rights), "=q"(valid) : "r"(static_cast<uint32_t>(selector)) : "cc");
    bool present = rights & (1u << 15), user = ((rights >> 13) & 3) == 3, code = (rights & 0x1800) == 0x1800;
    bool long_mode = rights & (1u << 21), big = rights & (1u << 22);
    return valid && present && user && code && !long_mode && big;
}

bool write_transition_page(char* why, size_t size) {
    if (g_page) return true;
    auto* page = static_cast<TRANSITIONPAGE*>(arena::ALLOC_PAGES(sizeof(TRANSITIONPAGE), true));
    if (!page) {
        snprintf(why, size, "no room in the guest's memory for the native switch's transition page");
        return false;
    }
    uint16_t cs64 = current_cs();
    put_tramp(page->enter_tramp, vantor_switch_enter);
    put_tramp(page->return_tramp, vantor_switch_return);
    page->enter_far[0] = low(page->enter_tramp);
    page->enter_far[1] = cs64;
    page->return_far[0] = low(page->return_tramp);
    page->return_far[1] = cs64;
    uint8_t* stub = page->return_stub;
    uint32_t far = low(page->return_far);
    stub[0] = 0xFF;  // ljmp *m16:32 (FF /5, disp32)
    stub[1] = 0x2D;
    memcpy(stub + 2, &far, 4);
    vantor_cs32 = USER32_CS;
    vantor_ds32 = current_ss();  // __USER_DS, the flat data segment both modes share
    vantor_return_stub = low(stub);
    g_page = page;
    return true;
}

void write_thunk(void* at, uint32_t index, uint32_t argbytes) {
    uint8_t code[THUNK_SIZE];
    memset(code, 0xCC, sizeof code);  // int3 after the ret
    uint32_t far = low(g_page->enter_far);
    code[0] = 0xB8;  // mov $index, %eax
    memcpy(code + 1, &index, 4);
    code[5] = 0xFF;  // lcall *m16:32 (FF /3, disp32)
    code[6] = 0x1D;
    memcpy(code + 7, &far, 4);
    if (argbytes) {
        uint16_t n = static_cast<uint16_t>(argbytes);
        code[11] = 0xC2;  // ret $argbytes
        memcpy(code + 12, &n, 2);
    } else {
        code[11] = 0xC3;  // ret
    }
    memcpy(at, code, sizeof code);
}

// Each thread's guest stack and how deep it is in guest calls.
struct THREADSTATE {
    void* stack = nullptr;
    int depth = 0;
    void release() {
        if (stack) arena::FREE_STACK(stack, GUEST_STACK_BYTES);
        stack = nullptr;
        depth = 0;
        vantor_guest_esp = 0;
    }
    ~THREADSTATE() { release(); }
};
thread_local THREADSTATE t_thread;

uint32_t call_guest(uint32_t fn, const uint32_t* args, size_t count) {
    THREADSTATE& thread = t_thread;
    if (!thread.stack) {
        thread.stack = arena::ALLOC_STACK(GUEST_STACK_BYTES);
        if (!thread.stack) FATAL_STOPF("No room in the guest's memory for a thread's guest stack.");
        vantor_guest_esp = low(thread.stack) + GUEST_STACK_BYTES;
    }
    if (thread.depth++ == 0) vantor_last_esp = vantor_last_eip = 0;
    uint64_t result = vantor_switch_call(fn, args, static_cast<uint32_t>(count));
    thread.depth--;
    return static_cast<uint32_t>(result);
}

void thread_end() {
    t_thread.release();
}

bool guest_state(GUESTSTATE* out) {
    if (t_thread.depth == 0 || vantor_last_esp == 0) return false;
    *out = {vantor_last_eip, vantor_last_esp};
    return true;
}

// The trial run's guest code: calls thunk 0 with its code segment and returns the result.
//   mov %cs, %eax ; push %eax ; call thunk ; ret
void write_trial(uint8_t* at, uint32_t thunk) {
    static const uint8_t CODE[] = {0x8C, 0xC8, 0x50, 0xE8, 0, 0, 0, 0, 0xC3};
    memcpy(at, CODE, sizeof CODE);
    uint32_t relative = thunk - (low(at) + 8);
    memcpy(at + 4, &relative, 4);
}

uint64_t trial_thunk(uint32_t index, const uint32_t* args) {
    return index == 0 ? args[0] + 1 : 0;
}

// Runs guest code once in a child process: the kernel may describe the segment and still
// refuse the far transfer (some hypervisors do). True when the guest code ran and called the
// platform back; else false with the reason in why.
bool native_trial(char* why, size_t size) {
    if (!arena::RESERVE(why, size) || !write_transition_page(why, size)) return false;
    uint8_t* thunk = g_page->trial + 16;
    write_thunk(thunk, 0, 4);
    write_trial(g_page->trial, low(thunk));
    void* stack = arena::ALLOC_PAGES(64 << 10);
    if (!stack) {
        snprintf(why, size, "no room in the guest's memory for the native switch's trial run");
        return false;
    }
    pid_t child = fork();
    if (child == 0) {
        for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGTRAP}) ::signal(signal, SIG_DFL);
        alarm(10);
        SET_THUNK_HANDLER(trial_thunk);
        vantor_guest_esp = low(stack) + (64 << 10);
        uint64_t result = vantor_switch_call(low(g_page->trial), nullptr, 0);
        _exit(result == USER32_CS + 1u ? 0 : 1);
    }
    int status = 0;
    bool waited = child > 0 && waitpid(child, &status, 0) == child;
    arena::FREE_PAGES(stack, 64 << 10);
    if (waited && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (!waited)
        snprintf(why, size, "the trial run of 32-bit code could not start: %s", strerror(errno));
    else if (WIFSIGNALED(status))
        snprintf(why, size, "a far transfer into the 32-bit code segment 0x23 raised %s", strsignal(WTERMSIG(status)));
    else
        snprintf(why, size, "32-bit code in the segment 0x23 did not run as it should (trial status %d)", WEXITSTATUS(status));
    return false;
}

bool available(char* why, size_t size) {
    static std::once_flag once;
    static bool usable;
    static char reason[256];
    std::call_once(once, [] {
        if (!is_user_code32(USER32_CS)) {
            snprintf(reason, sizeof reason,
                     "the 32-bit code segment 0x23 is not usable here (lar): this kernel or hypervisor runs "
                     "no 32-bit code in a 64-bit process");
            return;
        }
        usable = native_trial(reason, sizeof reason);
    });
    if (!usable) snprintf(why, size, "%s", reason);
    return usable;
}

bool prepare(char* why, size_t size) {
    return write_transition_page(why, size);
}

}  // namespace

const GUESTCPU NATIVE_CPU = {
    KIND::NATIVE, "native 32-bit switch", available, prepare, write_thunk, call_guest, thread_end, guest_state,
};

}  // namespace guestcpu
