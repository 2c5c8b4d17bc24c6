/* Fixed-point helpers: a sine table and the random numbers of the course decoration. */
#include "demo.h"

/* sin(i/256 of a turn) x 4096 for the first quarter turn, i = 0..64. */
static const short QUARTER_SINE[65] = {
    0,    101,  201,  301,  401,  501,  601,  700,  799,  897,  995,  1092, 1189,
    1285, 1380, 1474, 1567, 1660, 1751, 1842, 1931, 2019, 2106, 2191, 2276, 2359,
    2440, 2520, 2598, 2675, 2751, 2824, 2896, 2967, 3035, 3102, 3166, 3229, 3290,
    3349, 3406, 3461, 3513, 3564, 3612, 3659, 3703, 3745, 3784, 3822, 3857, 3889,
    3920, 3948, 3973, 3996, 4017, 4036, 4052, 4065, 4076, 4085, 4091, 4095, 4096,
};

int sin4096(int angle256) {
    int a = angle256 & 255;
    if (a < 64) return QUARTER_SINE[a];
    if (a < 128) return QUARTER_SINE[128 - a];
    if (a < 192) return -QUARTER_SINE[a - 128];
    return -QUARTER_SINE[256 - a];
}

int cos4096(int angle256) { return sin4096(angle256 + 64); }

DWORD random_next(DWORD* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}
