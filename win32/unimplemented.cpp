// Entries the guest may link against but must never call: each prints its name,
// waits for the operator and ends the program.
#include <stdio.h>

#include "win32/trace.h"
#include "win32/types.h"


[[noreturn]] static void unimplemented_entry(const char* name) {
    char line[256];
    snprintf(line, sizeof line, "%s() !%s!", name, "Called!");
    TRACE_CALL("%s", line);
    RECORD_STOP(line);
    END_AFTER_OPERATOR();
}

#define EXPORT(name)
#define UNIMPLEMENTED(name) \
    extern "C" GUESTCALL void name() { unimplemented_entry(#name); }
#include "exports.def"
#undef EXPORT
#undef UNIMPLEMENTED
