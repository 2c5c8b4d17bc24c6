// Sound benchmark: streams 22050 Hz 16-bit stereo through the primary buffer and its audio back
// end, as the game does, and reports
//   - the latency from Unlock to the block being queued when the back end has room (the cost
//     of one Unlock, no waiting), over 50 blocks each after a drain;
//   - the pacing and CPU use while streaming N seconds of sound: wall time per second of sound
//     (the back end's waits), CPU per second of sound for the streaming thread and for the
//     whole process (OpenAL's mixer included), and how long Unlocks were held.
// Usage: sound_bench_al|sound_bench_ao [seconds]; run through bench/sound/run-sound-bench, which
// points the back ends at the wave writer and the null driver.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "dsound/objects.h"
#include "host.h"
#include "win32/entries.h"
#include "win32/trace.h"

#define STDCALL __attribute__((stdcall))

namespace {

template <typename R = HRESULT, typename... A>
R call(const void* const* table, int slot, A... args) {
    using F = R(STDCALL*)(A...);
    return reinterpret_cast<F>(const_cast<void*>(table[slot]))(args...);
}
enum { DS_CREATESOUNDBUFFER = 3, DS_RELEASE = 2, BUF_GETCURRENTPOSITION = 4, BUF_LOCK = 11, BUF_SETFORMAT = 14,
       BUF_STOP = 18, BUF_UNLOCK = 19 };

double cpu_seconds(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

// One guest-style streaming step: lock the room up to the play cursor, fill it, unlock it.
// Returns the bytes written and the time Unlock took.
DWORD stream_once(DSOUNDBUFFER* buffer, DWORD& last, uint32_t& phase, double& unlock_seconds) {
    DWORD play = 0, write = 0;
    call(buffer->functions, BUF_GETCURRENTPOSITION, buffer, &play, &write);
    DWORD room = (play - last) & (buffer->size - 1);
    void* p1 = nullptr;
    DWORD n1 = 0;
    call(buffer->functions, BUF_LOCK, buffer, last, room, &p1, &n1, (void**)nullptr, (DWORD*)nullptr, DWORD(0));
    int16_t* samples = static_cast<int16_t*>(p1);
    for (DWORD i = 0; i < n1 / 4; i++, phase++) samples[2 * i] = samples[2 * i + 1] = (phase % 50) < 25 ? 4000 : -4000;
    double start = TIMER();
    call(buffer->functions, BUF_UNLOCK, buffer, p1, n1, (void*)nullptr, DWORD(0));
    unlock_seconds = TIMER() - start;
    last = (last + n1) & (buffer->size - 1);
    return n1;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 5.0;
    G_PDEBUGCALLMUTEX = CREATEMUTEX();
    setvbuf(stdout, nullptr, _IOLBF, 0);

    void* object = nullptr;
    DirectSoundCreate(nullptr, &object, nullptr);
    DSOUNDOBJECT* ds = static_cast<DSOUNDOBJECT*>(object);
    DSBUFFERDESC desc = {20, DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr};
    DSOUNDBUFFER* buffer = nullptr;
    call(ds->functions, DS_CREATESOUNDBUFFER, ds, &desc, &buffer, (void*)nullptr);
    WAVEFORMATEX format = {1, 2, 22050, 88200, 4, 16, 0};
    if (call(buffer->functions, BUF_SETFORMAT, buffer, &format) != 0 || !DSOUNDOUTPUT()) {
        printf("no sound output\n");
        return 1;
    }
    DWORD lead = buffer->playcursor;

    // Latency with room: drain first, so that the back end has a free buffer.
    std::vector<double> free_unlocks;
    DWORD last = 0;
    uint32_t phase = 0;
    for (int i = 0; i < 50; i++) {
        call(buffer->functions, BUF_STOP, buffer);
        double took;
        stream_once(buffer, last, phase, took);
        free_unlocks.push_back(took);
    }
    call(buffer->functions, BUF_STOP, buffer);

    // Steady streaming.
    std::vector<double> unlocks;
    double bytes = 0, target = seconds * format.nAvgBytesPerSec;
    double wall = TIMER(), thread_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID),
           process_cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    while (bytes < target) {
        double took;
        bytes += stream_once(buffer, last, phase, took);
        unlocks.push_back(took);
    }
    call(buffer->functions, BUF_STOP, buffer);
    wall = TIMER() - wall;
    thread_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - thread_cpu;
    process_cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_cpu;
    double sound = bytes / format.nAvgBytesPerSec;
    call<DWORD>(ds->functions, DS_RELEASE, ds);

    printf("bench: blocks of %u bytes (%.1f ms of sound), %d may be queued\n", lead, 1000.0 * lead / format.nAvgBytesPerSec,
           G_DSOUNDVARIANT.blockcount);
    printf("bench: Unlock to queued, back end with room: median %.1f us, p95 %.1f us, max %.1f us\n",
           1e6 * percentile(free_unlocks, 0.5), 1e6 * percentile(free_unlocks, 0.95),
           1e6 * percentile(free_unlocks, 1.0));
    printf("bench: streaming %.2f s of sound took %.2f s (%.3f s per s)\n", sound, wall, wall / sound);
    printf("bench: CPU per second of sound: streaming thread %.2f ms, process %.2f ms\n", 1000 * thread_cpu / sound,
           1000 * process_cpu / sound);
    printf("bench: Unlock while streaming (includes waiting for room): median %.2f ms, max %.2f ms\n",
           1000 * percentile(unlocks, 0.5), 1000 * percentile(unlocks, 1.0));
    return 0;
}
