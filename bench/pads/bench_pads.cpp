// The cost of one POLLPADS, the pads' share of each turn of the event pump (which runs about
// once a millisecond while a frame waits), with SDL's virtual joystick standing in for a pad:
//   start        the first call, which starts SDL's controller layer (once a run)
//   no pad       SDL's controller layer running, nothing plugged in
//   idle pad     one pad plugged in, nothing moving
//   moving pad   one pad whose stick moves between two polls (one event each poll)
// Reports microseconds per call on the wall clock and in the polling thread's CPU time.
// usage: bench_pads [calls]
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "dinput/pad.h"

namespace {

double seconds(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Times `calls` polls; `moving`, when not null, is a pad whose stick moves before each one.
void measure(const char* label, int calls, SDL_Joystick* moving) {
    const double wall = seconds(CLOCK_MONOTONIC), cpu = seconds(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < calls; i++) {
        if (moving) SDL_JoystickSetVirtualAxis(moving, SDL_CONTROLLER_AXIS_LEFTX, Sint16(i & 1 ? 30000 : 0));
        POLLPADS();
    }
    const double wall_us = (seconds(CLOCK_MONOTONIC) - wall) * 1e6 / calls;
    const double cpu_us = (seconds(CLOCK_THREAD_CPUTIME_ID) - cpu) * 1e6 / calls;
    printf("%-11s %8.2f us wall %8.2f us CPU per call\n", label, wall_us, cpu_us);
}

SDL_Joystick* plug_virtual_pad() {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Benchmark Pad";
    int device = SDL_JoystickAttachVirtualEx(&desc);
    return device < 0 ? nullptr : SDL_JoystickOpen(device);
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? atoi(argv[1]) : 20000;
    const double start = seconds(CLOCK_MONOTONIC);
    POLLPADS();  // starts SDL's controller layer
    printf("%-11s %8.0f us wall\n", "start", (seconds(CLOCK_MONOTONIC) - start) * 1e6);
    if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) {
        fprintf(stderr, "SDL's game-controller layer did not start: %s\n", SDL_GetError());
        return 1;
    }
    measure("no pad", calls, nullptr);
    SDL_Joystick* pad = plug_virtual_pad();
    if (!pad) {
        fprintf(stderr, "no virtual pad: %s\n", SDL_GetError());
        return 1;
    }
    POLLPADS();  // opens it
    measure("idle pad", calls, nullptr);
    measure("moving pad", calls, pad);
    return 0;
}
