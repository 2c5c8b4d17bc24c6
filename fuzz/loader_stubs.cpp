#include "fuzz/loader_stubs.h"

#include "win32/trace.h"

// Each entry of the export table is an empty function here: the loader only takes addresses.
#define EXPORT(name) \
    extern "C" void name() {}
#define UNIMPLEMENTED(name) EXPORT(name)
#include "exports.def"
#undef EXPORT
#undef UNIMPLEMENTED

void END_AFTER_OPERATOR() {
    throw LoaderStop();
}
