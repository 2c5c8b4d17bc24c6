// Placeholders for entries whose subsystems are still being built: each one names itself
// and stops. A subsystem's real definition replaces the placeholder at link time.
#include "win32/trace.h"
#include "win32/types.h"
#include "dsound/dsound.h"

#define EXPORT(name) \
    extern "C" GUESTCALL __attribute__((weak)) void name() { FATAL_STOP(#name "() is not implemented yet"); }
#define UNIMPLEMENTED(name)
#include "exports.def"
#undef EXPORT
#undef UNIMPLEMENTED

// Without a sound subsystem no output is ever open, so there is nothing to wait for.
__attribute__((weak)) void SoundWait() {}
