// Stall probe for the sound benchmark: a process of its own that sleeps 1 ms at a time and
// prints every gap between its wake-ups of 20 ms or more, with the monotonic time it ended.
// When every process on the machine stalls at once (the whole machine held up), no back end
// keeps playing on less sound than the stall lasts; the benchmark sets its underruns beside
// these gaps. A stall may hold up one processor only: run one probe on each (CPU pins it).
// Usage: stall_probe SECONDS [CPU]
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double monotonic() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 60;
    if (argc > 2) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(atoi(argv[2]), &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const timespec step = {0, 1000000};
    double start = monotonic(), last = start;
    while (last - start < seconds) {
        nanosleep(&step, nullptr);
        double now = monotonic();
        if (now - last >= 0.020) printf("stall-at: %.3f %.1f\n", now, 1000 * (now - last));
        last = now;
    }
    return 0;
}
