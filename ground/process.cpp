// The process-wide state declared in process.h. Defined in the ground layer rather than in the
// start-up module, so that every program linking the layers (the two programs, the unit
// tests, the benchmarks) has it; platform.cpp fills it in at start.
#include "ground/process.h"

MUTEX* G_FXSYNCMUTEX;
MUTEX* G_FINDFILEMUTEX;
double G_DSTARTTIME;
