// Host services shared by every subsystem: the wall-clock timer, millisecond sleeps,
// thread identity and a mutex that another thread may release.
#pragma once
#include <stdint.h>

// Seconds since the epoch, from the wall clock, microsecond resolution.
double TIMER();

// Sleeps the calling thread; 0 returns at once.
void SLEEPMS(uint32_t ms);

// The calling thread's identity: non-zero and aligned (bit 0 clear).
uintptr_t THREADID();

// A binary semaphore used as a mutex: created unlocked, and unlike a pthread mutex it may
// be released by a thread other than the one that took it.
struct MUTEX;
MUTEX* CREATEMUTEX();
void LOCKMUTEX(MUTEX* m);
void UNLOCKMUTEX(MUTEX* m);
