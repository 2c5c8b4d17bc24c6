// Sound benchmark: streams 22050 Hz 16-bit stereo through the primary buffer and its audio back
// end from a thread of its own, the way the demo's sound thread streams its music (find the room
// up to the play cursor, lock it, fill it, unlock it), and reports
//   - underruns, counted below the back end: OpenAL, every restart of play after the first (the
//     source had stopped while the stream went on) and every source found stopped when a block
//     was queued; libao, every write that reached the device after the device's queue had run
//     dry (the device modelled as playing in real time from the first write, as the null
//     driver and a sound card do). Reported per minute with the load average of the run;
//   - the latency from Unlock to the block reaching the device: the wait in Unlock plus the
//     sound queued ahead of the block (on the OpenAL source, or in the libao device);
//   - the latency from Unlock to the block being queued when the back end has room, the wall
//     time per second of sound and the CPU per second of sound.
// The wrappers around OpenAL and libao (linked with --wrap) see what the back end does without
// changing it. The block count the back end may queue is the program's own unless given, so
// one build measures today's settings and the new ones side by side.
// Usage: sound_bench_al|sound_bench_ao [seconds [short|steady|block count]]; run through
// bench/sound/run-sound-bench, which records what reaches a sound server.
#if SOUND_BENCH_OPENAL
#include <AL/al.h>
#else
#include <ao/ao.h>
#endif
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <vector>

#include "dsound/audio.h"
#include "dsound/objects.h"
#include "ground/host.h"
#include "win32/entries.h"
#include "win32/trace.h"
#if VANTOR_WOW64
#include "wow64/guestcpu.h"
#endif

#if VANTOR_WOW64
#define STDCALL
#else
#define STDCALL __attribute__((stdcall))
#endif

namespace {

double monotonic() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double cpu_seconds(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

double load_average() {
    double one = 0;
    FILE* f = fopen("/proc/loadavg", "r");
    if (f) {
        if (fscanf(f, "%lf", &one) != 1) one = 0;
        fclose(f);
    }
    return one;
}

// What the wrappers observe. Only the streaming thread calls the back end, so the wrappers
// run on it; the main thread reads the figures after the stream has ended.
struct Probe {
    bool counting = false;     // off during the warm-up
    double unlock_time = 0;    // when the current Unlock was called
    std::vector<double> latencies;
    std::vector<double> underrun_times;  // monotonic seconds
    int stops_seen = 0;
    // OpenAL: bytes per buffer name, bytes on the source (played or not, until taken back),
    // bytes per second of the source's data, calls to play.
    std::map<unsigned, int> buffer_bytes;
    double on_source_bytes = 0, byte_rate = 0;
    int plays = 0;
    // libao: when the device's queue runs dry (-1 before the first write).
    double device_end = -1;

    void underrun(double now) {
        if (counting) underrun_times.push_back(now);
    }
};
Probe g_probe;

}  // namespace

#if SOUND_BENCH_OPENAL
// OpenAL, below the back end. A block reaches the device once everything queued ahead of it
// has played: its latency is the wait in Unlock plus the sound on the source ahead of it.
extern "C" {
void __real_alBufferData(ALuint, ALenum, const ALvoid*, ALsizei, ALsizei);
void __real_alSourcePlay(ALuint);
void __real_alSourceQueueBuffers(ALuint, ALsizei, const ALuint*);
void __real_alSourceUnqueueBuffers(ALuint, ALsizei, ALuint*);

static int frame_bytes(ALenum format) {
    switch (format) {
    case AL_FORMAT_MONO8: return 1;
    case AL_FORMAT_MONO16: case AL_FORMAT_STEREO8: return 2;
    case AL_FORMAT_STEREO16: return 4;
    default: return 8;  // the four-channel formats
    }
}

void __wrap_alBufferData(ALuint buffer, ALenum format, const ALvoid* data, ALsizei size, ALsizei freq) {
    g_probe.buffer_bytes[buffer] = size;
    g_probe.byte_rate = static_cast<double>(freq) * frame_bytes(format);
    __real_alBufferData(buffer, format, data, size, freq);
}

// Every start after the first is a restart: the source had run dry while the stream went on.
void __wrap_alSourcePlay(ALuint source) {
    if (g_probe.plays++ > 0) g_probe.underrun(monotonic());
    __real_alSourcePlay(source);
}

void __wrap_alSourceQueueBuffers(ALuint source, ALsizei n, const ALuint* buffers) {
    ALint state = 0, offset = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    alGetSourcei(source, AL_BYTE_OFFSET, &offset);
    bool stopped = state == AL_STOPPED && g_probe.on_source_bytes > 0;
    if (stopped && g_probe.counting) g_probe.stops_seen++;
    double ahead = state == AL_PLAYING ? g_probe.on_source_bytes - offset : 0;
    if (g_probe.counting)
        g_probe.latencies.push_back(monotonic() - g_probe.unlock_time + ahead / g_probe.byte_rate);
    for (ALsizei i = 0; i < n; i++) g_probe.on_source_bytes += g_probe.buffer_bytes[buffers[i]];
    __real_alSourceQueueBuffers(source, n, buffers);
}

void __wrap_alSourceUnqueueBuffers(ALuint source, ALsizei n, ALuint* buffers) {
    __real_alSourceUnqueueBuffers(source, n, buffers);
    for (ALsizei i = 0; i < n; i++) g_probe.on_source_bytes -= g_probe.buffer_bytes[buffers[i]];
}
}
#else
// libao, below the back end: the device plays in real time from the first write, and a block
// reaches it once everything written before it has played.
extern "C" {
ao_device* __real_ao_open_live(int, ao_sample_format*, ao_option*);
int __real_ao_play(ao_device*, char*, uint32_t);

static double g_ao_byte_rate;

ao_device* __wrap_ao_open_live(int driver, ao_sample_format* format, ao_option* options) {
    g_ao_byte_rate = format->rate * format->channels * (format->bits / 8);
    g_probe.device_end = -1;
    return __real_ao_open_live(driver, format, options);
}

int __wrap_ao_play(ao_device* device, char* samples, uint32_t bytes) {
    double now = monotonic();
    double start = now;
    if (g_probe.device_end >= 0) {
        // Half a millisecond of slack for the timer reads of the back end and of this probe.
        if (now > g_probe.device_end + 0.0005)
            g_probe.underrun(now);
        else
            start = std::max(now, g_probe.device_end);
    }
    if (g_probe.counting) g_probe.latencies.push_back(start - g_probe.unlock_time);
    g_probe.device_end = start + bytes / g_ao_byte_rate;
    return __real_ao_play(device, samples, bytes);
}
}
#endif

namespace {

// A method of the object's kind, called with the guest's convention.
const GUESTENTRY* methods_of(const DSOUNDOBJECT*) {
    return g_tDSoundTable;
}
const GUESTENTRY* methods_of(const DSOUNDBUFFER*) {
    return g_tDSoundBufferTable;
}
template <typename R = HRESULT, typename O, typename... A>
R call(O* object, int slot, A... args) {
    using F = R(STDCALL*)(O*, A...);
    return reinterpret_cast<F>(methods_of(object)[slot].host)(object, args...);
}
enum { DS_CREATESOUNDBUFFER = 3, DS_RELEASE = 2, BUF_GETCURRENTPOSITION = 4, BUF_LOCK = 11, BUF_SETFORMAT = 14,
       BUF_STOP = 18, BUF_UNLOCK = 19 };

// One step of the demo's sound thread: lock the room up to the play cursor, fill it with a
// square wave (silence while warming up, so that a recording of the output begins with the
// counted stream), unlock it. Returns the bytes written (0 when there was no room) and the time
// Unlock took.
DWORD stream_once(DSOUNDBUFFER* buffer, DWORD& last, uint32_t& phase, double& unlock_seconds, bool audible = true) {
    DWORD play = 0, write = 0;
    call(buffer, BUF_GETCURRENTPOSITION, &play, &write);
    DWORD room = (play - last) & (buffer->size - 1);
    if (room < 4) {
        SLEEPMS(5);
        return 0;
    }
    GUESTPTR<void> p1{};
    DWORD n1 = 0;
    call(buffer, BUF_LOCK, last, room, &p1, &n1, (GUESTPTR<void>*)nullptr, (DWORD*)nullptr, DWORD(0));
    int16_t* samples = static_cast<int16_t*>(p1.get());
    for (DWORD i = 0; i < n1 / 4; i++, phase++) samples[2 * i] = samples[2 * i + 1] = !audible ? 0 : (phase % 50) < 25 ? 4000 : -4000;
    double start = monotonic();
    g_probe.unlock_time = start;
    call(buffer, BUF_UNLOCK, p1.get(), n1, (void*)nullptr, DWORD(0));
    unlock_seconds = monotonic() - start;
    last = (last + n1) & (buffer->size - 1);
    return n1;
}

struct Stream {
    DSOUNDBUFFER* buffer = nullptr;
    double seconds = 0;
    DWORD avgbytes = 0;
    // Results.
    double bytes = 0, wall = 0, thread_cpu = 0, process_cpu = 0;
    std::vector<double> free_unlocks, unlocks;
    volatile bool done = false;
};

void* stream_thread(void* argument) {
    Stream& s = *static_cast<Stream*>(argument);
    DWORD last = 0;
    uint32_t phase = 0;
    // Latency with room: drain first, so that the back end has a free buffer.
    for (int i = 0; i < 50; i++) {
        call(s.buffer, BUF_STOP);
        double took;
        if (stream_once(s.buffer, last, phase, took, false)) s.free_unlocks.push_back(took);
    }
    call(s.buffer, BUF_STOP);

    // Steady streaming, counted. The drains above restarted play and let the device run dry
    // on purpose: the count starts afresh.
    g_probe.plays = 0;
    g_probe.device_end = -1;
    g_probe.counting = true;
    double target = s.seconds * s.avgbytes;
    double wall = monotonic(), thread_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID),
           process_cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    while (s.bytes < target) {
        double took = 0;
        DWORD n = stream_once(s.buffer, last, phase, took);
        if (!n) continue;
        s.bytes += n;
        s.unlocks.push_back(took);
    }
    call(s.buffer, BUF_STOP);
    g_probe.counting = false;
    s.wall = monotonic() - wall;
    s.thread_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - thread_cpu;
    s.process_cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_cpu;
    s.done = true;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 5.0;
    // The queue: the program's short one, its steady one, or a block count.
    bool steady = argc > 2 && strcmp(argv[2], "steady") == 0;
    if (steady) G_DSOUNDVARIANT.blockcount = G_DSOUNDVARIANT.steadyblockcount;
    else if (argc > 2 && strcmp(argv[2], "short") != 0) G_DSOUNDVARIANT.blockcount = atoi(argv[2]);
    AudioPrepare(steady);
#if VANTOR_WOW64
    // The objects' function tables get thunks for guest callers (none here) once a guest CPU
    // has been chosen.
    char why[256];
    if (!guestcpu::CHOOSE(why, sizeof why)) {
        printf("no guest CPU: %s\n", why);
        return 1;
    }
#endif
    G_PDEBUGCALLMUTEX = CREATEMUTEX();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    g_probe.latencies.reserve(static_cast<size_t>(seconds * 60) + 1000);

    GUESTPTR<void> object{};
    DirectSoundCreate(nullptr, &object, nullptr);
    DSOUNDOBJECT* ds = static_cast<DSOUNDOBJECT*>(object.get());
    DSBUFFERDESC desc = {20, DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr};
    GUESTPTR<DSOUNDBUFFER> slot{};
    call(ds, DS_CREATESOUNDBUFFER, &desc, &slot, (void*)nullptr);
    DSOUNDBUFFER* buffer = slot;
    WAVEFORMATEX format = {1, 2, 22050, 88200, 4, 16, 0};
    if (call(buffer, BUF_SETFORMAT, &format) != 0 || !DSOUNDOUTPUT()) {
        printf("no sound output\n");
        return 1;
    }
    DWORD lead = buffer->playcursor;

    Stream stream;
    stream.buffer = buffer;
    stream.seconds = seconds;
    stream.avgbytes = format.nAvgBytesPerSec;
    pthread_t thread;
    pthread_create(&thread, nullptr, stream_thread, &stream);
    double load_min = 1e9, load_max = 0, load_sum = 0;
    int load_samples = 0;
    while (!stream.done) {
        SLEEPMS(1000);
        if (!g_probe.counting) continue;
        double load = load_average();
        load_min = std::min(load_min, load);
        load_max = std::max(load_max, load);
        load_sum += load;
        load_samples++;
    }
    pthread_join(thread, nullptr);
    call<DWORD>(ds, DS_RELEASE);

    double sound = stream.bytes / format.nAvgBytesPerSec;
    double minutes = stream.wall / 60;
    printf("bench: blocks of %u bytes (%.1f ms of sound), %d may be queued\n", lead,
           1000.0 * lead / format.nAvgBytesPerSec, G_DSOUNDVARIANT.blockcount);
    if (load_samples)
        printf("bench: load average during the run: min %.2f, mean %.2f, max %.2f (%d samples)\n", load_min,
               load_sum / load_samples, load_max, load_samples);
    int underruns = static_cast<int>(g_probe.underrun_times.size());
    printf("bench: underruns: %d in %.2f min of streaming = %.2f per minute", underruns, minutes, underruns / minutes);
    if (g_probe.plays) printf(" (sources found stopped when queueing: %d)", g_probe.stops_seen);
    printf("\n");
    for (double t : g_probe.underrun_times) printf("underrun-at: %.3f\n", t);
    printf("bench: Unlock to the device: median %.1f ms, p99 %.1f ms, max %.1f ms (%zu blocks)\n",
           1000 * percentile(g_probe.latencies, 0.5), 1000 * percentile(g_probe.latencies, 0.99),
           1000 * percentile(g_probe.latencies, 1.0), g_probe.latencies.size());
    printf("bench: Unlock to queued, back end with room: median %.1f us, p95 %.1f us, max %.1f us\n",
           1e6 * percentile(stream.free_unlocks, 0.5), 1e6 * percentile(stream.free_unlocks, 0.95),
           1e6 * percentile(stream.free_unlocks, 1.0));
    printf("bench: streaming %.2f s of sound took %.2f s (%.3f s per s)\n", sound, stream.wall, stream.wall / sound);
    printf("bench: CPU per second of sound: streaming thread %.2f ms, process %.2f ms\n",
           1000 * stream.thread_cpu / sound, 1000 * stream.process_cpu / sound);
    printf("bench: Unlock while streaming (includes waiting for room): median %.2f ms, max %.2f ms\n",
           1000 * percentile(stream.unlocks, 0.5), 1000 * percentile(stream.unlocks, 1.0));
    return 0;
}
