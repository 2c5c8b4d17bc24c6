// Process-wide state created at start-up, before the guest runs: the render ring's
// synchronisation mutex, the directory search's mutex and the time base of GetTickCount.
#pragma once
#include "ground/host.h"

extern MUTEX* G_FXSYNCMUTEX;
extern MUTEX* G_FINDFILEMUTEX;
extern double G_DSTARTTIME;
