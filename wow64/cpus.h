// Inside the wow64 layer: the two ways of running guest code as tables of the operations
// guestcpu.cpp dispatches to, and what both share.
#pragma once
#include "wow64/guestcpu.h"

namespace guestcpu {

// Every thread that runs guest code gets a guest stack of this size from the arena, as
// Windows gives a thread by default.
constexpr size_t GUEST_STACK_BYTES = 1 << 20;

struct GUESTCPU {
    KIND kind;
    const char* name;
    // Whether this machine can run it, and if not why.
    bool (*available)(char* why, size_t size);
    // Makes what every thread shares (transition code, stubs) once the arena is reserved.
    bool (*prepare)(char* why, size_t size);
    void (*write_thunk)(void* at, uint32_t index, uint32_t argbytes);
    uint32_t (*call_guest)(uint32_t fn, const uint32_t* args, size_t count);
    void (*thread_end)();
    bool (*guest_state)(GUESTSTATE* out);
};

extern const GUESTCPU NATIVE_CPU;
// Null when the program is built without the Unicorn engine.
extern const GUESTCPU* const EMULATED_CPU;

// Runs the platform's thunk handler (SET_THUNK_HANDLER).
uint64_t RUN_THUNK(uint32_t index, const uint32_t* args);

// Runs the platform's fault handler (SET_FAULT_HANDLER); when it returns, reports the fault and
// ends the program as the default handler does.
[[noreturn]] void GUEST_FAULT(int signal, const GUESTSTATE& where);

}  // namespace guestcpu
