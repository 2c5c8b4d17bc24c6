// The audio output back end: a small streaming library that plays blocks of interleaved PCM
// on the system's default output through a bounded queue. AudioWrite blocks while the queue
// is full, which paces the writer to the playing speed. Each program links exactly one
// implementation: audio_openal.cpp (platform_al) or audio_libao.cpp (platform_ao). Neither
// starts a thread or takes a lock: all work, waiting included, happens on the calling thread.
#pragma once
#include <stdint.h>

// The clock the back end's waits read and sleep on, the timer and SLEEPMS unless replaced:
// tests run the waits on a clock of their own.
struct AUDIOCLOCK {
    double (*now)();            // seconds
    void (*sleepms)(uint32_t);  // sleeps the calling thread
};
extern AUDIOCLOCK AUDIOWAITCLOCK;

// Each back end's own handle record. Its first field is AUDIO_MARKER while the handle is
// valid; every operation checks the pointer and the marker first.
struct AUDIOHANDLE;
constexpr uint32_t AUDIO_MARKER = 0x534F7657;

// Prepares the back end, once at start before any other thread runs and before the first
// AudioOpen: `steady` asks the device side to hold as much sound as the steady queue (about
// 190 ms) and to mix at real-time priority where the system allows it.
void AudioPrepare(bool steady);

// Opens the output: frequency in samples per second, bits per sample (8 or 16), channels 1
// to 4 (3 = stereo data sent to the front and rear pairs), count = blocks that may be queued
// (1 to 256), device -1 for the default output or an index. Null on failure.
AUDIOHANDLE* AudioOpen(uint32_t frequency, int bits, int channels, int count, int device);

// Queues bytes of PCM in the opened format, waiting first while count blocks are pending.
// The data is copied or handed over before the call returns. 0 for an invalid handle or a
// block that could not be queued, non-zero otherwise.
int AudioWrite(AUDIOHANDLE* handle, const void* data, uint32_t bytes);

// Returns when every block written so far has been played.
void AudioWaitBuffers(AUDIOHANDLE* handle);

// Waits as AudioWaitBuffers does, releases the output, frees the record and stores null
// through the pointer. Does nothing for a null pointer or an invalid handle.
void AudioClose(AUDIOHANDLE** handle);
