// Guest threads: the 16 thread slots and the trampoline every guest thread runs through.
#pragma once
#include <stdint.h>

// Slot index of the guest's first thread (its game thread), recorded but not started.
extern uint32_t G_SINGLETHREAD;

// Runs the guest routine of a slot on the calling thread; returns when the routine has
// returned or called ExitThread.
void THREADHANDLER(uint32_t slot);
