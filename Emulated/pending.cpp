// Placeholders for what the render commands need from subsystems still being built: each
// function names itself and stops; the subsystem's own definition replaces it at link time.
#include "Emulated/ring.h"
#include "win32/trace.h"

__attribute__((weak)) int32_t PROCESSINPUT() {
    FATAL_STOP("PROCESSINPUT() is not implemented yet");
}

__attribute__((weak)) void SCREENSYNC(void*) {
    FATAL_STOP("SCREENSYNC() is not implemented yet");
}
