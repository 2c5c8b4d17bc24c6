/* Sound on a machine without a sound device: SetFormat cannot open an output (platform_al
 * says so with S_FALSE, platform_ao goes on quietly, per REFUSES_WITHOUT_OUTPUT), and the
 * buffer then refuses to lock and to unlock; releasing DirectSound still works. */
#define COBJMACROS
#include <windows.h>
#include <dsound.h>

#include "guest.h"

int _start(void) {
    LPDIRECTSOUND ds = NULL;
    LPDIRECTSOUNDBUFFER buffer = NULL;
    DSBUFFERDESC desc;
    WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
    DWORD play = 0, write = 0, n1 = 0;
    void* block = NULL;
    HRESULT hr;

    DirectSoundCreate(NULL, &ds, NULL);
    memset(&desc, 0, sizeof desc);
    desc.dwSize = 20;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    IDirectSound_CreateSoundBuffer(ds, &desc, &buffer, NULL);
    hr = IDirectSoundBuffer_SetFormat(buffer, &format);
    ok(hr == (REFUSES_WITHOUT_OUTPUT ? S_FALSE : DS_OK), "SetFormat: hr %#x", hr);
    IDirectSoundBuffer_GetCurrentPosition(buffer, &play, &write);
    ok(play == (16384u >> LEAD_SHIFT) && write == 0, "cursors %u %u", play, write);
    hr = IDirectSoundBuffer_Lock(buffer, 0, 2048, &block, &n1, NULL, NULL, 0);
    ok(hr == S_FALSE && block == NULL, "Lock: hr %#x", hr);
    hr = IDirectSoundBuffer_Unlock(buffer, NULL, 0, NULL, 0);
    ok(hr == S_FALSE, "Unlock: hr %#x", hr);
    ok(IDirectSound_Release(ds) == 0, "Release");
    guest_finish();
}
