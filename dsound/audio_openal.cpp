// The OpenAL audio back end of platform_al: a ring of OpenAL buffers queued on one source.
// Each block is copied into the next free buffer and queued; buffers the source has played
// are taken back before the next upload, and the writer waits while all of them are queued.
// Failures are reported as lines on standard output.
#include "dsound/audio_openal.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "dsound/audio.h"
#include "dsound/nodevice.h"
#include "ground/host.h"
#include "win32/trace.h"

constexpr uint32_t CONVERSION_AREA_SIZE = 65536;

AUDIOCLOCK AUDIOWAITCLOCK = {TIMER, SLEEPMS};

struct AUDIOHANDLE {
    uint32_t marker;
    ALCdevice* device;
    uint32_t count;       // buffers in the ring
    uint32_t tail;        // buffer the next block is loaded into
    uint32_t frequency;
    int bits;
    int channels;         // as asked for, 1 to 4
    ALCcontext* context;
    ALenum format;
    ALuint source;
    ALuint* names;        // count buffer names
    uint8_t* conversion;  // working space of the three-channel conversion
    uint32_t head;        // oldest buffer still queued on the source
    uint32_t queued;      // buffers queued and not yet taken back
    bool unheard;         // blocks queued since the last wait may still be on their way out
};

// The AL error check: the pending error, with AL_INVALID_OPERATION (which OpenAL reports for
// calls made while no context is current) counted as none.
static ALenum INT_ALGETERROR() {
    ALenum error = alGetError();
    return error == AL_INVALID_OPERATION ? AL_NO_ERROR : error;
}

static bool valid(const AUDIOHANDLE* handle) {
    return handle && handle->marker == AUDIO_MARKER;
}

// The buffer format for a channel request; 0 for a count the back end does not play.
static ALenum buffer_format(int channels, int bits) {
    switch (channels) {
    case 1: return bits == 8 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16;
    case 2: return bits == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16;
    case 3: return AL_FORMAT_QUAD16;
    case 4: return bits == 8 ? AL_FORMAT_QUAD8 : AL_FORMAT_QUAD16;
    default: return 0;
    }
}

uint32_t QUADFROMSTEREO_SIZE(uint32_t bytes, int bits) {
    uint32_t frames = bits == 8 ? bytes / 2 : bytes / 4;
    return frames * 8;
}

uint32_t QUADFROMSTEREO(const void* in, uint32_t bytes, int bits, void* out) {
    int16_t* to = static_cast<int16_t*>(out);
    if (bits == 8) {
        const uint8_t* from = static_cast<const uint8_t*>(in);
        for (uint32_t frame = 0; frame < bytes / 2; frame++) {
            int16_t left = static_cast<int16_t>((from[2 * frame] - 128) * 256);
            int16_t right = static_cast<int16_t>((from[2 * frame + 1] - 128) * 256);
            to[4 * frame] = to[4 * frame + 2] = left;
            to[4 * frame + 1] = to[4 * frame + 3] = right;
        }
    } else {
        const uint8_t* from = static_cast<const uint8_t*>(in);
        for (uint32_t frame = 0; frame < bytes / 4; frame++) {
            int16_t sample[2];
            memcpy(sample, from + 4 * frame, 4);
            to[4 * frame] = to[4 * frame + 2] = sample[0];
            to[4 * frame + 1] = to[4 * frame + 3] = sample[1];
        }
    }
    return QUADFROMSTEREO_SIZE(bytes, bits);
}

// OpenAL Soft's settings: its mixing thread at real-time priority where the system allows it
// (a mixer that falls behind real time goes silent for good through PulseAudio, see
// mix_at_game_rate); with the steady queue also eight mixing periods toward the device (by
// default three of 1,024 frames, about 70 ms, less than the queue above them).
static const char OPENAL_SETTINGS[] = "\n[general]\nrt-prio=1\n";
static const char STEADY_OPENAL_SETTINGS[] = "\n[general]\nrt-prio=1\nperiods=8\n";

static bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Appends the file at path to fd; a file that cannot be read adds nothing (OpenAL would not
// have read it either).
static bool append_file(const char* path, int fd) {
    int in = open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) return true;
    char chunk[4096];
    ssize_t got;
    bool ok = true;
    while (ok && (got = read(in, chunk, sizeof chunk)) > 0) ok = write_all(fd, chunk, static_cast<size_t>(got));
    close(in);
    return ok;
}

// OpenAL Soft reads its settings files once, at its first call, and the file ALSOFT_CONF names
// last, so that its values win. The program's settings go into a file in memory named there,
// after the content of the player's own ALSOFT_CONF file, which they would otherwise replace.
// Runs before any other thread (the environment changes).
void AudioPrepare(bool steady) {
    const char* settings = steady ? STEADY_OPENAL_SETTINGS : OPENAL_SETTINGS;
    int fd = memfd_create("openal-settings", MFD_CLOEXEC);
    const char* own = getenv("ALSOFT_CONF");
    if (fd < 0 || (own && *own && !append_file(own, fd)) || !write_all(fd, settings, strlen(settings))) {
        PRINT_LINE("WARNING: OpenAL's settings for this program could not be passed on; OpenAL keeps its defaults");
        if (fd >= 0) close(fd);
        return;
    }
    char name[32];
    snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    setenv("ALSOFT_CONF", name, 1);
}

// The name of the device at index in the device list, or null when the list is shorter.
static const ALCchar* device_name(int index) {
    ALCenum which = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT") ? ALC_ALL_DEVICES_SPECIFIER
                                                                           : ALC_DEVICE_SPECIFIER;
    const ALCchar* name = alcGetString(nullptr, which);
    if (!name || index < 0) return nullptr;
    for (int i = 0; *name; i++, name += strlen(name) + 1)
        if (i == index) return name;
    return nullptr;
}

// Every OpenAL call is made under this lock (never across a sleep). At exit it is taken for
// good before OpenAL's own clean-up runs, so a thread still streaming can never call into a
// library that is being torn down under it. Recursive, so that an exit from inside an OpenAL
// section of the same thread does not wait on itself.
static pthread_mutex_t g_al_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

struct AlSection {
    AlSection() { pthread_mutex_lock(&g_al_lock); }
    ~AlSection() { pthread_mutex_unlock(&g_al_lock); }
};

// The open output, closed at exit if the guest has not closed it.
static AUDIOHANDLE* g_open_output;

// Gives back what a partly or fully opened handle holds in OpenAL. The source goes first:
// OpenAL keeps a buffer that is still queued on a source.
static void close_openal(AUDIOHANDLE* handle, uint32_t generated_buffers) {
    if (handle->source) alDeleteSources(1, &handle->source);
    if (generated_buffers) alDeleteBuffers(generated_buffers, handle->names);
    if (handle->context) {
        if (alcGetCurrentContext() == handle->context) alcMakeContextCurrent(nullptr);
        alcDestroyContext(handle->context);
    }
    if (handle->device) alcCloseDevice(handle->device);
}

// Runs at exit before OpenAL's clean-up (it is registered later): keeps the lock, so no other
// thread enters OpenAL again, and closes an output the guest left open.
static void close_openal_at_exit() {
    pthread_mutex_lock(&g_al_lock);
    if (g_open_output) close_openal(g_open_output, g_open_output->count);
    g_open_output = nullptr;
}

// Releases whatever a partly or fully opened handle holds, and the record itself.
static void release(AUDIOHANDLE* handle, uint32_t generated_buffers) {
    close_openal(handle, generated_buffers);
    if (g_open_output == handle) g_open_output = nullptr;
    free(handle->conversion);
    free(handle->names);
    handle->marker = 0;
    handle->count = 0;
    handle->head = 0;
    handle->queued = 0;
    free(handle);
}

static AUDIOHANDLE* open_failed(AUDIOHANDLE* handle, uint32_t generated_buffers, const char* message) {
    PRINT_LINE(message);
    release(handle, generated_buffers);
    return nullptr;
}

// Without a device, or with OpenAL Soft's null output, the game plays silently and nothing else
// would tell the player: one warning each time the output opens so.
static void warn_no_device(const char* text) {
    PRINTF_LINE("WARNING: %s", text);
}

static bool is_null_output(ALCdevice* device) {
    const ALCchar* name = alcGetString(device, ALC_ALL_DEVICES_SPECIFIER);
    return name && strcmp(name, OPENAL_NULL_DEVICE_NAME) == 0;
}

// OpenAL Soft mixes at the device's rate (44,100 or 48,000 Hz) unless asked otherwise. At the
// game's own rate it does half the work or less and leaves the resampling to the sound server.
// That matters where its mixer gets little processor time (an emulated CPU on a busy machine):
// PulseAudio plays on through a late mixer's silence and asks for everything it missed, so a
// mixer that falls behind real time never catches up and the sound stays silent for good. A
// device that cannot be reset keeps its own rate.
static void mix_at_game_rate(ALCdevice* device, uint32_t frequency) {
    if (!alcIsExtensionPresent(device, "ALC_SOFT_HRTF")) return;
    auto reset = reinterpret_cast<LPALCRESETDEVICESOFT>(alcGetProcAddress(device, "alcResetDeviceSOFT"));
    const ALCint attributes[] = {ALC_FREQUENCY, static_cast<ALCint>(frequency), 0};
    if (reset) reset(device, attributes);
    alcGetError(device);
}

AUDIOHANDLE* AudioOpen(uint32_t frequency, int bits, int channels, int count, int device) {
    static pthread_once_t exit_handler = PTHREAD_ONCE_INIT;
    pthread_once(&exit_handler, [] { atexit(close_openal_at_exit); });
    AlSection openal;
    const ALCchar* chosen = nullptr;
    if (device != -1 && alcIsExtensionPresent(nullptr, "ALC_ENUMERATION_EXT")) {
        chosen = device_name(device);
        if (!chosen) {
            PRINTF_LINE("OpenAL: device %d not found", device);
            return nullptr;
        }
    }
    ALenum format = buffer_format(channels, bits);
    if (!format) return nullptr;
    if (bits != 8 && bits != 16) {
        PRINTF_LINE("OpenAL: invalid bitsize %d", bits);
        return nullptr;
    }
    if (count < 1 || count > 256) {
        PRINTF_LINE("OpenAL: invalid buffer count%d", count);
        return nullptr;
    }
    AUDIOHANDLE* handle = static_cast<AUDIOHANDLE*>(calloc(1, sizeof(AUDIOHANDLE)));
    if (!handle) {
        PRINT_LINE("OpenAL: failed to allocate WaveOut structure");
        return nullptr;
    }

    handle->device = alcOpenDevice(chosen);
    if (!handle->device) {
        open_failed(handle, 0, "OpenAL: failed to open device");
        warn_no_device(NO_SOUND_DEVICE_OPENAL);
        return nullptr;
    }
    if (is_null_output(handle->device)) warn_no_device(NULL_SOUND_DEVICE_OPENAL);
    handle->context = alcCreateContext(handle->device, nullptr);
    if (!handle->context || INT_ALGETERROR())
        return open_failed(handle, 0, "OpenAL: failed to create context.");
    if (!alcMakeContextCurrent(handle->context) || INT_ALGETERROR()) {
        handle->context = nullptr;  // left as it is: closing the device takes it along
        return open_failed(handle, 0, "OpenAL: failed to make context current.");
    }
    ALCint base = 0;
    alcGetIntegerv(handle->device, ALC_FREQUENCY, 1, &base);
    if (INT_ALGETERROR()) return open_failed(handle, 0, "OpenAL: failed to get base frequency");
    if (static_cast<int64_t>(base) < static_cast<int64_t>(frequency)) {
        PRINTF_LINE("OpenAL: requested frequency of %u is bigger than base %d", frequency, base);
        release(handle, 0);
        return nullptr;
    }
    mix_at_game_rate(handle->device, frequency);

    handle->names = static_cast<ALuint*>(calloc(count, sizeof(ALuint)));
    if (!handle->names) return open_failed(handle, 0, "OpenAL: failed to allocate buffers");
    handle->conversion = static_cast<uint8_t*>(calloc(1, CONVERSION_AREA_SIZE));
    if (!handle->conversion) return open_failed(handle, 0, "OpenAL: failed to allocate auxiliar buffer space");
    for (int i = 0; i < count; i++) {
        alGenBuffers(1, &handle->names[i]);
        if (INT_ALGETERROR()) return open_failed(handle, i, "OpenAL: failed to generate auxiliary buffers");
    }
    alGenSources(1, &handle->source);
    if (INT_ALGETERROR()) {
        handle->source = 0;
        return open_failed(handle, count, "OpenAL: failed to generate source");
    }

    handle->marker = AUDIO_MARKER;
    g_open_output = handle;
    handle->format = format;
    handle->frequency = frequency;
    handle->bits = bits;
    handle->channels = channels;
    handle->count = count;
    return handle;
}

// Unqueues `processed` played buffers, oldest first. False at the first failure.
static bool unqueue_played(AUDIOHANDLE* handle, ALint processed) {
    for (ALint i = 0; i < processed; i++) {
        alSourceUnqueueBuffers(handle->source, 1, &handle->names[handle->head]);
        if (INT_ALGETERROR()) return false;
        handle->head = (handle->head + 1) % handle->count;
        handle->queued--;
    }
    return true;
}

// Takes back the buffers the source has played, waiting 1 ms at a time while every buffer is
// still queued. A failed query is reported and ends the wait.
static void take_back_played(AUDIOHANDLE* handle) {
    for (;;) {
        {
            AlSection openal;
            ALint processed = 0;
            alGetSourcei(handle->source, AL_BUFFERS_PROCESSED, &processed);
            if (INT_ALGETERROR()) {
                PRINT_LINE("OpenAL: error querying buffer count");
                return;
            }
            if (!unqueue_played(handle, processed)) {
                PRINT_LINE("OpenAL: error releasing buffer");
                return;
            }
            if (handle->queued < handle->count) return;
        }
        AUDIOWAITCLOCK.sleepms(1);
    }
}

// Loads the block into the buffer at tail, retrying every 50 ms, and queues it; starts the
// source when it has nothing else queued (first block, or after it ran dry).
static int queue_block(AUDIOHANDLE* handle, const void* block, uint32_t size) {
    ALuint buffer = handle->names[handle->tail];
    for (int attempt = 1;; attempt++) {
        ALenum error;
        {
            AlSection openal;
            alBufferData(buffer, handle->format, block, static_cast<ALsizei>(size),
                         static_cast<ALsizei>(handle->frequency));
            error = INT_ALGETERROR();
        }
        if (!error) break;
        PRINTF_LINE("%d - OpenAL: error buffering data error: 0x%X", attempt, static_cast<unsigned>(error));
        if (attempt == OPENAL_LOAD_ATTEMPTS) {
            PRINTF_LINE("OpenAL: gave up buffering a block of %u bytes after %d attempts", size, attempt);
            return 0;
        }
        AUDIOWAITCLOCK.sleepms(50);
    }
    AlSection openal;
    alSourceQueueBuffers(handle->source, 1, &buffer);
    if (INT_ALGETERROR()) {
        PRINT_LINE("OpenAL: error adding buffer to queue");
        return 0;
    }
    handle->tail = (handle->tail + 1) % handle->count;
    handle->queued++;
    handle->unheard = true;
    if (handle->queued == 1) alSourcePlay(handle->source);
    return static_cast<int>(handle->tail) + 1;
}

int AudioWrite(AUDIOHANDLE* handle, const void* data, uint32_t bytes) {
    if (!valid(handle)) {
        PRINT_LINE("OpenAL AudioWrite: bad handle");
        return 0;
    }
    const void* block = data;
    uint32_t size = bytes;
    uint8_t* temporary = nullptr;
    if (bytes != 0 && handle->channels == 3) {
        uint8_t* out = handle->conversion;
        if (QUADFROMSTEREO_SIZE(bytes, handle->bits) > CONVERSION_AREA_SIZE) {
            temporary = static_cast<uint8_t*>(malloc(QUADFROMSTEREO_SIZE(bytes, handle->bits)));
            if (!temporary) {
                PRINT_LINE("OpenAL AudioWrite: failed to allocate extra buffer");
                return 0;
            }
            out = temporary;
        }
        size = QUADFROMSTEREO(data, bytes, handle->bits, out);
        block = out;
    }
    take_back_played(handle);
    int result = bytes == 0 ? static_cast<int>(handle->tail) + 1 : queue_block(handle, block, size);
    free(temporary);
    return result;
}

// How long the device still takes to play out what OpenAL has mixed, in milliseconds
// (ALC_SOFT_device_clock): a source's buffers count as processed once they are mixed, but a
// server such as PulseAudio holds tens of milliseconds of the mix after that, and closing the
// device drops what it has not played. 0 where the device does not tell.
static uint32_t device_latency_ms(AUDIOHANDLE* handle) {
    AlSection openal;
    if (!alcIsExtensionPresent(handle->device, "ALC_SOFT_device_clock")) return 0;
    auto get = reinterpret_cast<LPALCGETINTEGER64VSOFT>(alcGetProcAddress(handle->device, "alcGetInteger64vSOFT"));
    if (!get) return 0;
    ALCint64SOFT latency = 0;
    get(handle->device, ALC_DEVICE_LATENCY_SOFT, 1, &latency);
    if (alcGetError(handle->device) != ALC_NO_ERROR || latency <= 0) return 0;
    // Whole milliseconds, rounded up, at most one second.
    return static_cast<uint32_t>(latency >= 1000000000 ? 1000 : (latency + 999999) / 1000000);
}

void AudioWaitBuffers(AUDIOHANDLE* handle) {
    if (!valid(handle)) return;
    for (;;) {
        {
            AlSection openal;
            ALint processed = 0;
            alGetSourcei(handle->source, AL_BUFFERS_PROCESSED, &processed);
            if (INT_ALGETERROR()) return;
            if (processed >= static_cast<ALint>(handle->queued)) {
                unqueue_played(handle, processed);
                break;
            }
        }
        AUDIOWAITCLOCK.sleepms(1);
    }
    // Every block is mixed; the last of them is heard once the device has played its latency.
    if (handle->unheard) {
        handle->unheard = false;
        if (uint32_t latency = device_latency_ms(handle)) AUDIOWAITCLOCK.sleepms(latency);
    }
}

void AudioClose(AUDIOHANDLE** pointer) {
    if (!pointer || !valid(*pointer)) return;
    AUDIOHANDLE* handle = *pointer;
    AudioWaitBuffers(handle);
    AlSection openal;
    release(handle, handle->names[0] ? handle->count : 0);
    *pointer = nullptr;
}
