// The process-wide state declared in platform.h. Defined with the shared code rather than in
// the start-up module, so that every program linking that code (the two programs, the unit
// tests, the benchmarks) has it; platform.cpp fills it in at start.
#include "platform.h"

#include "loader.h"

MUTEX* G_FXSYNCMUTEX;
MUTEX* G_FINDFILEMUTEX;
double G_DSTARTTIME;

// The guest image as the loader left it (loader.h).
uint8_t* PGOBJ;
std::vector<std::string> G_SSECNAME;
uint8_t* G_PSECPTR[MAX_SECTIONS];
void (*PFSTART)();
