#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#include "win32/trace.h"

// The shared mutexes exist before anything runs, as in the programs' start-up.
int main(int argc, char** argv) {
    G_PDEBUGCALLMUTEX = CREATEMUTEX();
    return doctest::Context(argc, argv).run();
}
