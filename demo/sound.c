/* Sound: the DirectSound primary buffer at 22050 Hz, 16-bit stereo, fed by a thread of its own
 * with generated music (bass, arpeggio lead and hi-hats) and the effects the race asks for.
 *
 * The thread keeps the buffer filled the usual way: it asks for the play and write cursors,
 * locks the room between its last write position and the play cursor, fills it and unlocks
 * it. The buffer's Unlock blocks while the sound device is busy, which paces the thread. */
#include "demo.h"

#define RATE 22050
#define STEP_SAMPLES 2505   /* one sixteenth note at 132 beats per minute */

static IDirectSound* g_dsound;
static IDirectSoundBuffer* g_buffer;
static DWORD g_size;

static volatile LONG g_requests;    /* effects asked for by the game, taken by the thread */
static volatile LONG g_quit, g_done;
static int g_thread_running;
static DWORD g_blocks, g_bytes;

/* Phase increments (2^32 per period) of MIDI notes 60 to 71 at RATE. */
static const DWORD OCTAVE_4[12] = {
    50960238, 53990491, 57200933, 60602278, 64205876, 68023757,
    72068660, 76354085, 80894335, 85704563, 90800821, 96200119,
};

static DWORD note_step(int note) {
    int octave = note / 12 - 5;
    DWORD step = OCTAVE_4[note % 12];
    return octave >= 0 ? step << octave : step >> -octave;
}

/* The tune: four bars of sixteen steps; 0 is a rest. */
static const BYTE BASS_ROOTS[4] = {45, 41, 48, 43};   /* A, F, C, G */
static const signed char BASS_BAR[8] = {0, 0, 12, 0, 0, 12, 0, 7};
static const BYTE LEAD[64] = {
    69, 0, 72, 0, 76, 0, 81, 0, 79, 0, 76, 0, 72, 0, 74, 0,
    72, 0, 77, 0, 81, 0, 84, 0, 81, 0, 77, 0, 72, 0, 69, 0,
    67, 0, 72, 0, 76, 0, 79, 0, 76, 0, 72, 0, 67, 0, 72, 0,
    71, 0, 74, 0, 79, 0, 83, 0, 81, 0, 79, 0, 74, 0, 71, 0,
};

/* The effects: note sequences of a square wave, or noise (note 0xFF). */
struct tone {
    BYTE note;
    WORD samples;
};
static const struct tone SFX_ORB_TONES[] = {{88, 1800}, {95, 2600}, {0, 0}};
static const struct tone SFX_CRASH_TONES[] = {{0xFF, 9000}, {0, 0}};
static const struct tone SFX_LAP_TONES[] = {{84, 1500}, {88, 1500}, {91, 1500}, {96, 4000}, {0, 0}};
static const struct tone SFX_START_TONES[] = {{81, 3300}, {1, 3300}, {81, 3300}, {1, 3300}, {93, 8000}, {0, 0}};

struct synth {
    DWORD sample;                 /* samples since the start */
    DWORD bass_phase, bass_step;
    DWORD lead_phase, lead_step;
    int lead_env, hat_env;
    DWORD noise;
    const struct tone* sfx;       /* current effect tone, or null */
    int sfx_left, sfx_env;
    DWORD sfx_phase;
};

static struct synth g_synth = {.noise = 0x1234567};

static void start_effect(struct synth* s, const struct tone* tones) {
    s->sfx = tones;
    s->sfx_left = tones->samples;
    s->sfx_env = 6000;
    s->sfx_phase = 0;
}

/* Moves to the next sixteenth of the tune. */
static void next_step(struct synth* s, int step) {
    int bar = (step / 16) % 4;
    s->bass_step = note_step(BASS_ROOTS[bar] + BASS_BAR[(step / 2) % 8]);
    int lead = LEAD[step % 64];
    if (lead) {
        s->lead_step = note_step(lead);
        s->lead_env = 2600;
    }
    if (step % 2 == 0) s->hat_env = step % 4 == 2 ? 1800 : 900;
}

static short clip(int v) { return (short)(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

static void synthesize(struct synth* s, short* out, DWORD frames) {
    LONG wanted = __atomic_exchange_n(&g_requests, 0, __ATOMIC_SEQ_CST);
    if (wanted & SFX_CRASH) start_effect(s, SFX_CRASH_TONES);
    else if (wanted & SFX_LAP) start_effect(s, SFX_LAP_TONES);
    else if (wanted & SFX_ORB) start_effect(s, SFX_ORB_TONES);
    else if (wanted & SFX_START) start_effect(s, SFX_START_TONES);

    for (DWORD i = 0; i < frames; i++, s->sample++) {
        if (s->sample % STEP_SAMPLES == 0) next_step(s, (int)(s->sample / STEP_SAMPLES));
        /* Bass: a triangle wave. */
        s->bass_phase += s->bass_step;
        int p = (int)(s->bass_phase >> 16);
        int bass = ((p < 32768 ? p : 65535 - p) - 16384) / 4;
        /* Lead: a square wave that fades. */
        s->lead_phase += s->lead_step;
        int lead = (s->lead_phase & 0x80000000u) ? s->lead_env : -s->lead_env;
        s->lead_env -= s->lead_env >> 11;
        /* Hi-hat: fading noise. */
        s->noise = s->noise * 1103515245u + 12345u;
        int noise = (int)((s->noise >> 16) & 0x7FFF) - 16384;
        int hat = noise * s->hat_env / 16384;
        s->hat_env -= s->hat_env >> 7;
        /* Effect. */
        int sfx = 0;
        if (s->sfx) {
            if (s->sfx->note == 0xFF) sfx = noise * s->sfx_env / 16384;
            else if (s->sfx->note > 1) {
                s->sfx_phase += note_step(s->sfx->note);
                sfx = (s->sfx_phase & 0x80000000u) ? s->sfx_env : -s->sfx_env;
            }
            s->sfx_env -= s->sfx_env >> 12;
            if (--s->sfx_left <= 0) {
                s->sfx++;
                if (s->sfx->samples) {
                    s->sfx_left = s->sfx->samples;
                    s->sfx_env = 6000;
                } else {
                    s->sfx = NULL;
                }
            }
        }
        out[2 * i] = clip(bass + lead * 3 / 4 + hat / 2 + sfx);
        out[2 * i + 1] = clip(bass + lead / 2 + hat + sfx);
    }
}

static DWORD WINAPI sound_thread(LPVOID parameter) {
    (void)parameter;
    DWORD written = 0;   /* our write position in the buffer */
    while (!g_quit) {
        DWORD play, write;
        if (IDirectSoundBuffer_GetCurrentPosition(g_buffer, &play, &write) != DS_OK) break;
        DWORD room = (play - written) & (g_size - 1);
        if (room < 4) {
            Sleep(5);
            continue;
        }
        void *first, *second;
        DWORD first_bytes, second_bytes;
        if (IDirectSoundBuffer_Lock(g_buffer, written, room, &first, &first_bytes, &second, &second_bytes, 0) != DS_OK)
            break;
        synthesize(&g_synth, first, first_bytes / 4);
        if (second && second_bytes) synthesize(&g_synth, second, second_bytes / 4);
        IDirectSoundBuffer_Unlock(g_buffer, first, first_bytes, second, second_bytes);
        written = (written + first_bytes + second_bytes) & (g_size - 1);
        g_blocks++;
        g_bytes += first_bytes + second_bytes;
    }
    g_done = 1;
    return 0;
}

int sound_open(void) {
    if (DirectSoundCreate(NULL, &g_dsound, NULL) != DS_OK) return 0;
    IDirectSound_SetCooperativeLevel(g_dsound, g_window, DSSCL_PRIORITY);
    DSBUFFERDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    if (IDirectSound_CreateSoundBuffer(g_dsound, &desc, &g_buffer, NULL) != DS_OK) {
        g_buffer = NULL;
        return 0;
    }
    WAVEFORMATEX format;
    memset(&format, 0, sizeof format);
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = RATE;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = RATE * 4;
    if (IDirectSoundBuffer_SetFormat(g_buffer, &format) != DS_OK) {
        log_line("sound: no output, playing silently");
        return 0;
    }
    DSBCAPS caps;
    memset(&caps, 0, sizeof caps);
    caps.dwSize = sizeof caps;
    IDirectSoundBuffer_GetCaps(g_buffer, &caps);
    g_size = caps.dwBufferBytes;
    if (g_size < 64 || (g_size & (g_size - 1))) {
        log_line("sound: unusable buffer of %u bytes", (unsigned)g_size);
        return 0;
    }
    if (IDirectSoundBuffer_Play(g_buffer, 0, 0, DSBPLAY_LOOPING) != DS_OK) return 0;
    DWORD id;
    g_thread_running = CreateThread(NULL, 0, sound_thread, NULL, 0, &id) != NULL;
    log_line("sound: %d Hz 16-bit stereo, buffer %u bytes", RATE, (unsigned)g_size);
    return g_thread_running;
}

void sound_play(int effects) { __atomic_fetch_or(&g_requests, effects, __ATOMIC_SEQ_CST); }

void sound_close(void) {
    if (g_thread_running) {
        g_quit = 1;
        for (int waited = 0; !g_done && waited < 5000; waited += 10) Sleep(10);
        log_line("sound: %u blocks, %u bytes streamed", (unsigned)g_blocks, (unsigned)g_bytes);
        g_thread_running = 0;
    }
    if (g_buffer) {
        IDirectSoundBuffer_Stop(g_buffer);
        IDirectSoundBuffer_Release(g_buffer);
        g_buffer = NULL;
    }
    if (g_dsound) {
        IDirectSound_Release(g_dsound);
        g_dsound = NULL;
    }
}
