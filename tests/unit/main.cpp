#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#include "platform.h"
#include "win32/trace.h"

// The shared mutexes exist before anything runs, as in the programs' start-up.
int main(int argc, char** argv) {
    G_FXSYNCMUTEX = CREATEMUTEX();
    G_PDEBUGCALLMUTEX = CREATEMUTEX();
    G_DSTARTTIME = TIMER();
    G_FINDFILEMUTEX = CREATEMUTEX();
    return doctest::Context(argc, argv).run();
}
