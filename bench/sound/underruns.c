/* Preloaded into platform_al or platform_ao by run-demo-sound: counts the underruns of the
 * real program below its audio back end, the way sound_bench does, and appends them to the
 * file named by SOUND_UNDERRUNS when the program exits: "seconds S underruns N" (S from the
 * first block to the last) followed by one "underrun-at: T" line each (monotonic seconds).
 *   OpenAL: every start of the source after the first is a restart after it ran dry.
 *   libao: a write that reaches the device after everything written before it has played
 *   (the device playing in real time from the first write, as the null driver is taken to). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { MAX_UNDERRUNS = 10000 };
static double g_underrun_at[MAX_UNDERRUNS];
static int g_underruns, g_plays;
static double g_first = -1, g_last = -1;
static double g_byte_rate, g_device_end = -1;

static double monotonic(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

static void note_block(double now) {
    if (g_first < 0) g_first = now;
    g_last = now;
}

static void note_underrun(double now) {
    if (g_underruns < MAX_UNDERRUNS) g_underrun_at[g_underruns] = now;
    g_underruns++;
}

void alSourcePlay(unsigned source) {
    static void (*real_play)(unsigned);
    if (!real_play) real_play = (void (*)(unsigned))dlsym(RTLD_NEXT, "alSourcePlay");
    double now = monotonic();
    if (g_plays++ > 0) note_underrun(now);
    real_play(source);
}

void alSourceQueueBuffers(unsigned source, int n, const unsigned* buffers) {
    static void (*real_queue)(unsigned, int, const unsigned*);
    if (!real_queue) real_queue = (void (*)(unsigned, int, const unsigned*))dlsym(RTLD_NEXT, "alSourceQueueBuffers");
    note_block(monotonic());
    real_queue(source, n, buffers);
}

/* libao's sample format, as far as it is read here (ao/ao.h). */
struct sample_format {
    int bits, rate, channels, byte_format;
    char* matrix;
};

void* ao_open_live(int driver, struct sample_format* format, void* options) {
    static void* (*real_open)(int, struct sample_format*, void*);
    if (!real_open) real_open = (void* (*)(int, struct sample_format*, void*))dlsym(RTLD_NEXT, "ao_open_live");
    g_byte_rate = (double)format->rate * format->channels * (format->bits / 8);
    g_device_end = -1;
    return real_open(driver, format, options);
}

int ao_play(void* device, char* samples, uint32_t bytes) {
    static int (*real_play)(void*, char*, uint32_t);
    if (!real_play) real_play = (int (*)(void*, char*, uint32_t))dlsym(RTLD_NEXT, "ao_play");
    double now = monotonic(), start = now;
    note_block(now);
    if (g_device_end >= 0) {
        if (now > g_device_end + 0.0005)
            note_underrun(now);
        else if (g_device_end > now)
            start = g_device_end;
    }
    if (g_byte_rate > 0) g_device_end = start + bytes / g_byte_rate;
    return real_play(device, samples, bytes);
}

__attribute__((destructor)) static void write_underruns(void) {
    const char* path = getenv("SOUND_UNDERRUNS");
    FILE* file = path ? fopen(path, "a") : NULL;
    if (!file) return;
    fprintf(file, "seconds %.3f underruns %d\n", g_first < 0 ? 0.0 : g_last - g_first, g_underruns);
    for (int i = 0; i < g_underruns && i < MAX_UNDERRUNS; i++) fprintf(file, "underrun-at: %.3f\n", g_underrun_at[i]);
    fclose(file);
}
