#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#include "d3d/d3d.h"
#include "dinput/dinput.h"
#include "ground/process.h"
#include "win32/trace.h"

// The shared mutexes exist and the subsystems are connected to the layers below them before
// anything runs, as in the programs' start-up.
int main(int argc, char** argv) {
    G_FXSYNCMUTEX = CREATEMUTEX();
    G_PDEBUGCALLMUTEX = CREATEMUTEX();
    G_DSTARTTIME = TIMER();
    G_FINDFILEMUTEX = CREATEMUTEX();
    CONNECT_INPUT();
    CONNECT_3D();
    return doctest::Context(argc, argv).run();
}
