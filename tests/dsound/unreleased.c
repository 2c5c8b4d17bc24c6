/* A game thread that streams a second of square wave and ends without releasing DirectSound
 * (or its buffer): the platform must drain and close the sound output itself, so that
 * GetMessageA returns and the program ends. */
#define COBJMACROS
#include <windows.h>
#include <dsound.h>

#include "setup.h"

#define RATE 22050
#define BLOCK 2048
#define TOTAL (RATE * 4) /* one second of 16-bit stereo */

static DWORD WINAPI game_thread(void* unused) {
    LPDIRECTSOUND ds = NULL;
    LPDIRECTSOUNDBUFFER buffer = NULL;
    DSBUFFERDESC desc = {sizeof desc, DSBCAPS_PRIMARYBUFFER, 0, 0, NULL};
    WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, RATE, RATE * 4, 4, 16, 0};
    (void)unused;
    ok(DirectSoundCreate(NULL, &ds, NULL) == DS_OK, "DirectSoundCreate");
    ok(IDirectSound_CreateSoundBuffer(ds, &desc, &buffer, NULL) == DS_OK, "CreateSoundBuffer");
    ok(IDirectSoundBuffer_SetFormat(buffer, &format) == DS_OK, "SetFormat");
    ok(IDirectSoundBuffer_Play(buffer, 0, 0, DSBPLAY_LOOPING) == DS_OK, "Play");
    for (DWORD written = 0; written < TOTAL; written += BLOCK) {
        void* block = NULL;
        DWORD bytes = 0;
        if (IDirectSoundBuffer_Lock(buffer, written, BLOCK, &block, &bytes, NULL, NULL, 0) != DS_OK) break;
        short* samples = block;
        for (DWORD i = 0; i < bytes / 2; i++) samples[i] = ((written / 2 + i) / 100) & 1 ? 8000 : -8000;
        IDirectSoundBuffer_Unlock(buffer, block, bytes, NULL, 0);
    }
    return 0; /* nothing released */
}

int _start(void) {
    MSG message;
    open_window();
    CreateThread(NULL, 0, game_thread, NULL, 0, NULL);
    while (GetMessageA(&message, NULL, 0, 0)) {
    }
    guest_finish();
}
