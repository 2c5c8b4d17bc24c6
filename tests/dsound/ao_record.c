/* Preloaded into platform_ao by the stream test: every block the back end hands to libao's
 * ao_play is also appended to the file named by AO_RECORD, so that the test can check the
 * samples that reached the device. */
#define _GNU_SOURCE
#include <ao/ao.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

int ao_play(ao_device* device, char* samples, uint_32 bytes) {
    static int (*real_play)(ao_device*, char*, uint_32);
    if (!real_play) real_play = (int (*)(ao_device*, char*, uint_32))dlsym(RTLD_NEXT, "ao_play");
    const char* path = getenv("AO_RECORD");
    FILE* file = path ? fopen(path, "ab") : NULL;
    if (file) {
        fwrite(samples, 1, bytes, file);
        fclose(file);
    }
    return real_play(device, samples, bytes);
}
