// The crash handler: a fault inside the platform (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT)
// prints one line naming the entry point that was running and lets the process die of the
// same signal. The guest's files need nothing written out: WriteFile writes through.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Installs the handlers (once) and gives the calling thread its alternate signal stack. The
// program's function names are read from its file then: the handler opens no file.
void INSTALLCRASHHANDLERS();

// An alternate signal stack for a thread the platform starts, so that a stack overflow on it
// still reports. Call at the thread's start, and LEAVECRASHSTACK before it ends.
void* ENTERCRASHSTACK();
void LEAVECRASHSTACK(void* stack);

// The crash line for a fault at eip in the platform, with the words of the faulting
// thread's stack from esp up: "Crash: <signal> in <entry> (at <function>+0x<offset>)".
// Written into out (bounded).
void CRASHLINE(int signal, uintptr_t eip, uintptr_t esp, char* out, size_t size);

#if VANTOR_WOW64
#include "wow64/guestcpu.h"
// The emulated guest CPU stopped on a fault of the guest's own code: the same crash line, and
// the process dies of the same signal.
[[noreturn]] void REPORT_GUEST_FAULT(int signal, const guestcpu::GUESTSTATE& where);
#endif
