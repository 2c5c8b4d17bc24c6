/* A fixed amount of integer and floating-point work, the same for every build: the tests time
 * it as an i386 program (natively or emulated) and as a program of the machine's own
 * architecture, and scale their time limits by the ratio. Exits 0; prints nothing unless the
 * result is impossible, so the work cannot be optimised away. */
#include <stdio.h>
#include <stdint.h>

#define ROUNDS 20000
#define COUNT 4096

static float values[COUNT];
static uint32_t words[COUNT];

int main(void) {
    for (int i = 0; i < COUNT; i++) {
        values[i] = (float)i / COUNT;
        words[i] = (uint32_t)i * 2654435761u;
    }
    float sum = 0;
    uint32_t hash = 2166136261u;
    for (int r = 0; r < ROUNDS; r++) {
        for (int i = 0; i < COUNT; i++) {
            values[i] = values[i] * 0.999f + 0.001f;
            sum += values[i];
            hash = (hash ^ words[i]) * 16777619u;
            words[i] += hash >> 7;
        }
    }
    if (sum < 0 || hash == 1) {
        printf("%f %u\n", sum, hash);
        return 1;
    }
    return 0;
}
