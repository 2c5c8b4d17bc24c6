/*
 * Stands in for the audio back end: each call is logged as a string, each written block is copied,
 * and a count of open handles is kept. Handles are heap objects stamped with AUDIO_MARKER; write,
 * wait and close ignore anything without the stamp. Close clears the stamp before deleting the
 * handle. Write, wait and close also test from a second thread that the trace mutex can be taken,
 * and set trace_mutex_held when it cannot.
 */
#include "tests/dsound/fake_audio.h"

#include <pthread.h>
#include <time.h>

#include "dsound/audio.h"
#include "dsound/objects.h"
#include "win32/trace.h"

FAKEAUDIO G_FAKEAUDIO;

// The unit program's sound settings, changed by the tests that compare the two programs.
DSOUNDVARIANT G_DSOUNDVARIANT = {3, 2, 8, true};

struct AUDIOHANDLE {
    uint32_t marker;
};

static void* take_and_release_trace_mutex(void*) {
    LOCKMUTEX(G_PDEBUGCALLMUTEX);
    UNLOCKMUTEX(G_PDEBUGCALLMUTEX);
    return nullptr;
}

// A call that may block must not hold the trace mutex: another thread has to be able to take
// it meanwhile.
static void check_trace_mutex_free() {
    pthread_t other;
    pthread_create(&other, nullptr, take_and_release_trace_mutex, nullptr);
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    // A 2-second deadline keeps a held mutex from hanging the test. The helper thread is then
    // detached rather than joined.
    deadline.tv_sec += 2;
    if (pthread_timedjoin_np(other, nullptr, &deadline) != 0) {
        G_FAKEAUDIO.trace_mutex_held = true;
        pthread_detach(other);
    }
}

static bool valid(AUDIOHANDLE* handle) {
    return handle && handle->marker == AUDIO_MARKER;
}

AUDIOHANDLE* AudioOpen(uint32_t frequency, int bits, int channels, int count, int device) {
    G_FAKEAUDIO.calls.push_back("open " + std::to_string(frequency) + " " + std::to_string(bits) + " " +
                                std::to_string(channels) + " " + std::to_string(count) + " " + std::to_string(device));
    // The open is logged even when it is refused, so tests see what was asked for.
    if (G_FAKEAUDIO.refuse_open) return nullptr;
    G_FAKEAUDIO.opened++;
    return new AUDIOHANDLE{AUDIO_MARKER};
}

int AudioWrite(AUDIOHANDLE* handle, const void* data, uint32_t bytes) {
    if (!valid(handle)) return 0;
    check_trace_mutex_free();
    G_FAKEAUDIO.calls.push_back("write " + std::to_string(bytes));
    const uint8_t* bytes_in = static_cast<const uint8_t*>(data);
    G_FAKEAUDIO.blocks.emplace_back(bytes_in, bytes_in + bytes);
    return 1;
}

void AudioWaitBuffers(AUDIOHANDLE* handle) {
    if (!valid(handle)) return;
    check_trace_mutex_free();
    G_FAKEAUDIO.calls.push_back("wait");
}

void AudioClose(AUDIOHANDLE** handle) {
    if (!handle || !valid(*handle)) return;
    check_trace_mutex_free();
    G_FAKEAUDIO.calls.push_back("close");
    G_FAKEAUDIO.opened--;
    (*handle)->marker = 0;
    delete *handle;
    *handle = nullptr;
}
