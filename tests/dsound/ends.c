/* One call that ends the program, chosen by ENDING, after the usual set-up. */
#define COBJMACROS
#include <windows.h>
#include <dsound.h>

#include "guest.h"

int _start(void) {
    LPDIRECTSOUND ds = NULL;
    LPDIRECTSOUNDBUFFER buffer = NULL, second = NULL;
    DSBUFFERDESC desc;
    WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
    DWORD value = 0;
    void* block;

    DirectSoundCreate(NULL, &ds, NULL);
    memset(&desc, 0, sizeof desc);
    desc.dwSize = 20;
    /* ENDING 2 asks for a 4096-byte secondary buffer with volume control; every other ending uses
       the primary buffer with no size. For ENDING 2 the ending call is the CreateSoundBuffer
       below, which has no case of its own. */
    desc.dwFlags = ENDING == 2 ? DSBCAPS_CTRLVOLUME : DSBCAPS_PRIMARYBUFFER;
    desc.dwBufferBytes = ENDING == 2 ? 4096 : 0;
    IDirectSound_CreateSoundBuffer(ds, &desc, &buffer, NULL);
    switch (ENDING) {
    case 1: IDirectSoundBuffer_Play(buffer, 0, 0, 0); break;
    case 3: IDirectSound_CreateSoundBuffer(ds, &desc, &second, NULL); break;
    case 4: IDirectSoundBuffer_GetStatus(buffer, &value); break;
    case 5: IDirectSound_Compact(ds); break;
    case 6:
        IDirectSoundBuffer_SetFormat(buffer, &format);
        /* Ending 6 sets a format first, so the oversized Lock reaches a buffer that has an output. */
        IDirectSoundBuffer_Lock(buffer, 0, 0xF0000000, &block, &value, NULL, NULL, 0);
        break;
    }
    /* Reached only if the chosen call returned. */
    ok(0, "still running after ending %d", ENDING);
    guest_finish();
}
