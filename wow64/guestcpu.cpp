// The choice of the guest CPU and what both ways share: the handlers the platform installs and
// the default report of a fault in guest code.
#include "wow64/guestcpu.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ground/lines.h"
#include "wow64/arena.h"
#include "wow64/cpus.h"

namespace guestcpu {

#ifndef VANTOR_HAVE_UNICORN
// Without the Unicorn engine this stays null, and pick turns that null into a reason saying this
// build has no emulator.
const GUESTCPU* const EMULATED_CPU = nullptr;
#endif

namespace {

// The ways in the order they are preferred; VANTOR_GUEST_CPU names one of them.
struct CHOICE {
    const char* name;
    const GUESTCPU* cpu;
};
// Only forced names are matched against this table; the default order is coded in pick itself.
const CHOICE CHOICES[] = {
    {"native", &NATIVE_CPU},
    {"emulated", EMULATED_CPU},
};

// Stays null until CHOOSE succeeds; the entry points below either stop or answer a default when it
// is null.
const GUESTCPU* g_chosen;

// Stands in until SET_THUNK_HANDLER installs a handler, and stops the program instead of returning
// a made-up result.
uint64_t unset_thunk_handler(uint32_t index, const uint32_t*) {
    FATAL_STOPF("The guest called thunk %u before the platform installed its thunk handler.", index);
}

THUNKHANDLER g_thunk_handler = unset_thunk_handler;

const char* signal_name(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGBUS: return "SIGBUS";
    case SIGTRAP: return "SIGTRAP";
    // Any signal other than these five is reported as "a signal".
    default: return "a signal";
    }
}

// Prints the crash line and ends the process with the signal, as the fault would in native code.
[[noreturn]] void report_and_end(int signal, const GUESTSTATE& where) {
    char line[96];
    int length = snprintf(line, sizeof line, "Crash: %s in guest code at 0x%08x\n", signal_name(signal), where.eip);
    // One write call to descriptor 2, with no stdio buffer in the way.
    ssize_t written = write(STDERR_FILENO, line, static_cast<size_t>(length));
    (void)written;
    // Going back to the default action makes raise end the process with this signal instead of
    // running a platform handler again.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    // Inside a signal handler this signal is usually blocked, so without unblocking it the raise
    // would only stay pending.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    // Reached only if the raise did not end the process; SIGSEGV, which is 11, gives exit status
    // 139.
    _exit(128 + signal);
}

FAULTHANDLER g_fault_handler = report_and_end;

// The way VANTOR_GUEST_CPU names, or the first available one; null with the reason in why.
const GUESTCPU* pick(char* why, size_t size) {
    const char* forced = getenv("VANTOR_GUEST_CPU");
    // An empty VANTOR_GUEST_CPU counts as unset.
    if (forced && *forced) {
        for (const CHOICE& choice : CHOICES) {
            if (strcmp(forced, choice.name) != 0) continue;
            if (!choice.cpu) {
                snprintf(why, size, "VANTOR_GUEST_CPU=%s: this build has no emulated guest CPU (built without the Unicorn engine)", forced);
                return nullptr;
            }
            return choice.cpu->available(why, size) ? choice.cpu : nullptr;
        }
        snprintf(why, size, "VANTOR_GUEST_CPU=%s: the choices are native and emulated", forced);
        return nullptr;
    }
    // Native's reason is kept in its own buffer so that the final message can quote it.
    char native_why[256] = "";
    if (NATIVE_CPU.available(native_why, sizeof native_why)) return &NATIVE_CPU;
    if (EMULATED_CPU && EMULATED_CPU->available(why, size)) return EMULATED_CPU;
    snprintf(why, size, "%s; and this build has no emulated guest CPU (built without the Unicorn engine)", native_why);
    return nullptr;
}

// Stops, naming the caller, when no guest CPU is chosen yet.
const GUESTCPU& chosen(const char* what) {
    if (!g_chosen) FATAL_STOPF("%s before the guest CPU was chosen.", what);
    return *g_chosen;
}

}  // namespace

// Once it succeeds, later calls return true at once. A failure leaves g_chosen null, so CHOOSE can
// be tried again. The arena is reserved before prepare because the native prepare puts its
// transition page in the arena.
bool CHOOSE(char* why, size_t size) {
    if (g_chosen) return true;
    const GUESTCPU* cpu = pick(why, size);
    if (!cpu) return false;
    if (!arena::RESERVE(why, size) || !cpu->prepare(why, size)) return false;
    g_chosen = cpu;
    return true;
}

KIND CHOSEN() {
    return chosen("CHOSEN").kind;
}

const char* CHOSEN_NAME() {
    // Can be called before any choice is made.
    return g_chosen ? g_chosen->name : "no guest CPU";
}

bool NATIVE_AVAILABLE(char* why, size_t size) {
    return NATIVE_CPU.available(why, size);
}

void SET_THUNK_HANDLER(THUNKHANDLER handler) {
    // Passing null brings back the stopping default.
    g_thunk_handler = handler ? handler : unset_thunk_handler;
}

void WRITE_THUNK(void* at, uint32_t index, uint32_t argbytes) {
    chosen("WRITE_THUNK").write_thunk(at, index, argbytes);
}

uint32_t CALL_GUEST(uint32_t fn, const uint32_t* args, size_t count) {
    return chosen("CALL_GUEST").call_guest(fn, args, count);
}

void THREAD_END() {
    // Does nothing until a guest CPU is chosen.
    if (g_chosen) g_chosen->thread_end();
}

bool GUEST_STATE(GUESTSTATE* out) {
    return g_chosen && g_chosen->guest_state(out);
}

void SET_FAULT_HANDLER(FAULTHANDLER handler) {
    g_fault_handler = handler ? handler : report_and_end;
}

// The native switch reaches this through vantor_switch_thunk.
uint64_t RUN_THUNK(uint32_t index, const uint32_t* args) {
    return g_thunk_handler(index, args);
}

void GUEST_FAULT(int signal, const GUESTSTATE& where) {
    g_fault_handler(signal, where);
    // If a fault handler returns anyway, the default report still ends the process.
    report_and_end(signal, where);
}

}  // namespace guestcpu
