/* Preloaded into a platform program by run-pacing-bench: notes the monotonic time of every
 * glXSwapBuffers call (the moment a frame is presented) and writes them, one per line in
 * seconds, to the file named by SWAP_TIMES when the program exits. */
#define _GNU_SOURCE
#include <GL/glx.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { MAX_SWAPS = 60 * 60 * 20 }; /* 20 minutes at 60 frames per second */
static double g_times[MAX_SWAPS];
static int g_count;

void glXSwapBuffers(Display* display, GLXDrawable drawable) {
    static void (*real_swap)(Display*, GLXDrawable);
    struct timespec now;
    if (!real_swap) real_swap = (void (*)(Display*, GLXDrawable))dlsym(RTLD_NEXT, "glXSwapBuffers");
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (g_count < MAX_SWAPS) g_times[g_count++] = now.tv_sec + now.tv_nsec / 1e9;
    real_swap(display, drawable);
}

__attribute__((destructor)) static void write_swap_times(void) {
    const char* path = getenv("SWAP_TIMES");
    FILE* file = path ? fopen(path, "w") : NULL;
    if (!file) return;
    for (int i = 0; i < g_count; i++) fprintf(file, "%.6f\n", g_times[i]);
    fclose(file);
}
