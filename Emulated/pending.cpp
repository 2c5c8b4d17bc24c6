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

__attribute__((weak)) void GL_GENTEXTURES(int32_t, int32_t, int32_t, int32_t, int32_t*) {
    FATAL_STOP("GL_GENTEXTURES() is not implemented yet");
}

__attribute__((weak)) void GL_UPDATETEXTURE16(void*, int32_t, int32_t, const void*) {
    FATAL_STOP("GL_UPDATETEXTURE16() is not implemented yet");
}

__attribute__((weak)) void GL_DRAWPRIMITIVES(int32_t, int32_t, const void*, int32_t) {
    FATAL_STOP("GL_DRAWPRIMITIVES() is not implemented yet");
}

__attribute__((weak)) int32_t GLTEXTURES[GLTEXTURES_SIZE];
__attribute__((weak)) int32_t MT_LASTCOLOR = NO_CACHED_COLOR;
