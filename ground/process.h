// Process-wide state created at start-up, before the guest runs.
#pragma once
#include "ground/host.h"

extern MUTEX* G_FXSYNCMUTEX;
extern MUTEX* G_FINDFILEMUTEX;
extern double G_DSTARTTIME;
