// What the programs built without an audio back end (benchmarks, probes) answer in place of
// DirectSound. The two game programs link the real DirectSound, which replaces these.
#include "dsound/dsound.h"
#include "win32/entries.h"
#include "win32/trace.h"

extern "C" GUESTCALL __attribute__((weak)) HRESULT DirectSoundCreate(void*, GUESTPTR<void>*, void*) {
    FATAL_STOP("DirectSoundCreate() is not available in this program: it has no audio back end");
}

// No output is ever open, so there is nothing to wait for.
__attribute__((weak)) void SoundWait() {}
__attribute__((weak)) void PREPARESOUND() {}
