// The libao audio back end of platform_ao. Each block goes straight to libao's blocking play
// call; a model of playing time (aotime.h) decides when blocks count as played and holds the
// writer back while `count` of them are pending. Prints one warning when no driver plays.
#include <ao/ao.h>
#include <stdlib.h>

#include "dsound/aotime.h"
#include "dsound/audio.h"
#include "dsound/nodevice.h"
#include "ground/host.h"
#include "win32/trace.h"

struct AUDIOHANDLE {
    uint32_t marker;
    ao_device* device;
    AOTIMEMODEL model;
};

// How each channel request is opened: three channels play as a stereo pair on the centre
// and back-centre speakers.
struct CHANNELLAYOUT {
    int requested;
    int opened;
    const char* matrix;
};
static const CHANNELLAYOUT CHANNEL_LAYOUTS[] = {
    {1, 1, nullptr},
    {2, 2, nullptr},
    {3, 2, "C,BC"},
    {4, 4, "L,R,BL,BR"},
};

AUDIOCLOCK AUDIOWAITCLOCK = {TIMER, SLEEPMS};

// The sound the driver may hold, in milliseconds. libao's PulseAudio driver holds only 20 ms
// unless told otherwise, so its blocking play would bridge no more than that whatever the
// back end keeps pending; this covers the pending blocks (two of 46 ms in platform_ao, four
// with the steady queue). The steady queue asks for more than its 186 ms: recorded through
// PulseAudio, 200 and 300 ms left short gaps where 500 left none (the server counts its own
// latency in the driver's buffer); the model above still keeps only four blocks pending.
static const char* g_driver_buffer_time_ms = "100";
static const char STEADY_DRIVER_BUFFER_TIME_MS[] = "500";

void AudioPrepare(bool steady) {
    if (steady) g_driver_buffer_time_ms = STEADY_DRIVER_BUFFER_TIME_MS;
}

static bool valid(const AUDIOHANDLE* handle) {
    return handle && handle->marker == AUDIO_MARKER;
}

static const CHANNELLAYOUT* channel_layout(int channels) {
    for (const CHANNELLAYOUT& layout : CHANNEL_LAYOUTS)
        if (layout.requested == channels) return &layout;
    return nullptr;
}

// Opens the driver with room for the pending blocks; a driver that refuses the option is
// opened with its own buffering.
static ao_device* open_live(int driver, ao_sample_format& format) {
    ao_option* options = nullptr;
    ao_append_option(&options, "buffer_time", g_driver_buffer_time_ms);
    ao_device* output = ao_open_live(driver, &format, options);
    ao_free_options(options);
    return output ? output : ao_open_live(driver, &format, nullptr);
}

// True when the driver opens a 16-bit stereo stream at 22050 Hz, which every driver plays: a
// driver that refuses only the game's format is there, one that refuses this is not.
static bool driver_plays(int driver) {
    ao_sample_format plain = {};
    plain.bits = 16;
    plain.rate = 22050;
    plain.channels = 2;
    plain.byte_format = AO_FMT_LITTLE;
    ao_device* output = ao_open_live(driver, &plain, nullptr);
    if (output) ao_close(output);
    return output != nullptr;
}

AUDIOHANDLE* AudioOpen(uint32_t frequency, int bits, int channels, int count, int device) {
    const CHANNELLAYOUT* layout = channel_layout(channels);
    if (!layout) return nullptr;
    ao_sample_format format = {};
    format.bits = bits;
    format.rate = static_cast<int>(frequency);
    format.channels = layout->opened;
    format.byte_format = AO_FMT_LITTLE;
    format.matrix = const_cast<char*>(layout->matrix);
    if (count < 1 || count > 256) return nullptr;

    AUDIOHANDLE* handle = static_cast<AUDIOHANDLE*>(calloc(1, sizeof(AUDIOHANDLE)));
    if (!handle) return nullptr;
    ao_initialize();
    int driver = device == -1 ? ao_default_driver_id() : device;
    ao_device* output = driver < 0 ? nullptr : open_live(driver, format);
    // Without a driver that plays, the game is silent and nothing else would tell the player.
    if (!output && (driver < 0 || !driver_plays(driver))) PRINTF_LINE("WARNING: %s", NO_SOUND_DEVICE_LIBAO);
    if (!output) {
        ao_shutdown();
        free(handle);
        return nullptr;
    }
    uint32_t* sizes = static_cast<uint32_t*>(calloc(count, sizeof(uint32_t)));
    if (!sizes) {
        ao_close(output);
        ao_shutdown();
        free(handle);
        return nullptr;
    }
    handle->marker = AUDIO_MARKER;
    handle->device = output;
    handle->model.count = count;
    handle->model.sizes = sizes;
    handle->model.secperbyte = AOSECONDSPERBYTE(bits, frequency, layout->opened);
    return handle;
}

int AudioWrite(AUDIOHANDLE* handle, const void* data, uint32_t bytes) {
    if (!valid(handle)) return 0;
    AUDIOHANDLESYNC(handle->model, AUDIOWAITCLOCK);
    AORECORDBLOCK(handle->model, bytes, AUDIOWAITCLOCK.now());
    ao_play(handle->device, static_cast<char*>(const_cast<void*>(data)), bytes);
    return 1;
}

void AudioWaitBuffers(AUDIOHANDLE* handle) {
    if (!valid(handle)) return;
    AOWAITPLAYED(handle->model, AUDIOWAITCLOCK);
}

void AudioClose(AUDIOHANDLE** pointer) {
    if (!pointer || !valid(*pointer)) return;
    AUDIOHANDLE* handle = *pointer;
    AudioWaitBuffers(handle);
    ao_close(handle->device);
    ao_shutdown();
    free(handle->model.sizes);
    handle->marker = 0;
    handle->model.count = 0;
    free(handle);
    *pointer = nullptr;
}
