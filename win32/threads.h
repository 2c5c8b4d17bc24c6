// Guest threads: the 16 thread slots and the trampoline every guest thread runs through.
#pragma once
#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>

#include "win32/types.h"

// One guest thread. A slot belongs to whoever swapped its start field from 0 to the claim
// marker; the routine's end stores 0 there again, which frees the slot.
struct THREADSLOT {
    uint32_t thread;     // 0: never used; the claim marker; then the identity of the thread running it
    jmp_buf exitpoint;   // where ExitThread resumes THREADHANDLER
    uint32_t start;      // the guest's thread routine (stdcall, one argument); 0 when free
    uint32_t parameter;  // the routine's argument
    uint32_t exitcode;   // ExitThread's code, or 0x80000000 after a plain return
};
// The slots are the platform's own (the guest never reads them): their size follows jmp_buf's.
#if !VANTOR_WOW64
static_assert(sizeof(jmp_buf) == 156, "the saved context of i386 Linux");
static_assert(offsetof(THREADSLOT, start) == 160, "THREADSLOT start");
static_assert(sizeof(THREADSLOT) == 172, "THREADSLOT size");
#endif

constexpr uint32_t THREAD_SLOT_COUNT = 16;
extern THREADSLOT G_TTHREADS[THREAD_SLOT_COUNT];

// Slot index of the guest's first thread (its game thread), recorded but not started.
extern uint32_t G_SINGLETHREAD;

// The 32-bit value the guest sees for a host thread identity (THREADID()): the identity itself
// in the i386 build.
uint32_t GUEST_THREAD_ID(uintptr_t identity);

// Runs the guest routine of a slot on the calling thread; returns when the routine has
// returned or called ExitThread.
void THREADHANDLER(uint32_t slot);

// Starts a host thread running routine(argument) with the default stack size and stores
// its identity; returns 0 on success. Replaceable, so that a host refusal can be shown.
extern int (*STARTHOSTTHREAD)(uintptr_t* identity, void* (*routine)(void*), void* argument);


// How long Sleep waits for a requested time: a one-second wait is shortened to 50 ms; 0 and
// every value from 0x80000000 up (INFINITE included) do not wait.
DWORD SLEEPDURATION(DWORD requested);
