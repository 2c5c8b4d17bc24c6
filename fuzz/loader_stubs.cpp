// What the loader needs from the rest of the platform, for programs that run the loader alone
// (the fuzz target, loader_lines): entry points that do nothing, and an end for the fatal stop
// of a guest that calls an undefined import (never reached: no guest is entered).
#include <stdlib.h>

#include "ground/ending.h"

// Each entry of the export table is an empty function here: the loader only takes addresses.
#define EXPORT(name) \
    extern "C" void name() {}
#define UNIMPLEMENTED(name) EXPORT(name)
#include "exports.def"
#undef EXPORT
#undef UNIMPLEMENTED

void END_AFTER_OPERATOR() {
    exit(EXIT_UNHANDLED);
}
