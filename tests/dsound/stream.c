/* Streams a 441 Hz sine (22050 Hz, 16-bit stereo, the right channel at half the left's level)
 * for STREAM_SECONDS through the primary buffer, the way a game's sound loop does: find the
 * room between the last write position and the play cursor, lock it, fill it, unlock it.
 * LEAD_SHIFT is the program's lead (buffer size >> LEAD_SHIFT). */
#define COBJMACROS
#include <windows.h>
#include <dsound.h>

#include "guest.h"

#define RATE 22050
#define PERIOD 50 /* frames of one 441 Hz cycle */
#define BUFFER_SIZE 16384
#define LEAD (BUFFER_SIZE >> LEAD_SHIFT)

static short sine[PERIOD];

/* One cycle by rotating a unit vector 2 pi / PERIOD at a time. */
static void make_sine(void) {
    const double c = 0.99211470131447788, s = 0.12533323356430426;
    double x = 1.0, y = 0.0;
    int i;
    for (i = 0; i < PERIOD; i++) {
        double nx = c * x - s * y;
        sine[i] = (short)(y * 12000.0);
        y = s * x + c * y;
        x = nx;
    }
}

int _start(void) {
    LPDIRECTSOUND ds = NULL;
    LPDIRECTSOUNDBUFFER buffer = NULL;
    DSBUFFERDESC desc;
    WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, RATE, RATE * 4, 4, 16, 0};
    DSBCAPS caps;
    DWORD last = 0, written = 0, total = STREAM_SECONDS * RATE * 4, phase = 0;
    int blocks = 0, cursor_failures = 0;
    HRESULT hr;

    make_sine();
    hr = DirectSoundCreate(NULL, &ds, NULL);
    ok(hr == DS_OK && ds != NULL, "DirectSoundCreate: hr %#x", hr);
    hr = IDirectSound_SetCooperativeLevel(ds, (HWND)0x1234, DSSCL_PRIORITY);
    ok(hr == DS_OK, "SetCooperativeLevel: hr %#x", hr);
    memset(&desc, 0, sizeof desc);
    desc.dwSize = 20; /* the DirectX 5 description */
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME;
    hr = IDirectSound_CreateSoundBuffer(ds, &desc, &buffer, NULL);
    ok(hr == DS_OK && buffer != NULL, "CreateSoundBuffer: hr %#x", hr);
    hr = IDirectSoundBuffer_SetFormat(buffer, &format);
    ok(hr == DS_OK, "SetFormat: hr %#x", hr);
    memset(&caps, 0, sizeof caps);
    caps.dwSize = sizeof caps;
    hr = IDirectSoundBuffer_GetCaps(buffer, &caps);
    ok(hr == DS_OK && caps.dwBufferBytes == BUFFER_SIZE, "GetCaps: hr %#x, %u bytes", hr, caps.dwBufferBytes);
    ok(caps.dwFlags == (DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME | DSBCAPS_LOCSOFTWARE), "flags %#x", caps.dwFlags);
    hr = IDirectSoundBuffer_Play(buffer, 0, 0, DSBPLAY_LOOPING);
    ok(hr == DS_OK, "Play: hr %#x", hr);

    while (written < total) {
        DWORD play = 0, write = 0, room, n1 = 0, n2 = 0, i;
        void *p1 = NULL, *p2 = NULL;
        short* samples;
        IDirectSoundBuffer_GetCurrentPosition(buffer, &play, &write);
        if (write != last || ((play - write) & (BUFFER_SIZE - 1)) != LEAD) cursor_failures++;
        room = (play - last) & (BUFFER_SIZE - 1);
        hr = IDirectSoundBuffer_Lock(buffer, last, room, &p1, &n1, &p2, &n2, 0);
        if (hr != DS_OK || n1 != room || p2 != NULL || n2 != 0) {
            ok(0, "Lock %u bytes: hr %#x, %u bytes, second part %p %u", room, hr, n1, p2, n2);
            break;
        }
        samples = (short*)p1;
        for (i = 0; i < n1 / 4; i++) {
            samples[2 * i] = sine[phase];
            samples[2 * i + 1] = (short)(sine[phase] / 2);
            phase = (phase + 1) % PERIOD;
        }
        hr = IDirectSoundBuffer_Unlock(buffer, p1, n1, p2, 0);
        ok(hr == DS_OK, "Unlock: hr %#x", hr);
        last = (last + n1) & (BUFFER_SIZE - 1);
        written += n1;
        blocks++;
    }
    ok(cursor_failures == 0, "%d of %d blocks found the cursors off", cursor_failures, blocks);
    ok(blocks == (int)((total + LEAD - 1) / LEAD), "%d blocks", blocks);

    hr = IDirectSoundBuffer_Stop(buffer);
    ok(hr == DS_OK, "Stop: hr %#x", hr);
    ok(IDirectSoundBuffer_Release(buffer) == 0, "buffer Release");
    ok(IDirectSound_Release(ds) == 0, "DirectSound Release");
    guest_finish();
}
