/* Every implemented DirectSound method through the interfaces' own function tables, in the
 * order a game meets them, with the results and cursors each must give. Built per program:
 * LEAD_SHIFT is the program's lead, REFUSES_WITHOUT_OUTPUT whether SetFormat reports an output
 * that does not open (a 12-bit format, which OpenAL cannot play and libao accepts). */
#define COBJMACROS
#include <windows.h>
#include <dsound.h>

#include "guest.h"

/* SIZE_22K is the buffer size GetCaps must report once the format is 22050 Hz 16-bit stereo.
   LEAD_22K is how far the play cursor must sit ahead of the write cursor; for example, LEAD_SHIFT
   3 gives 2048. */
#define SIZE_22K 16384
#define LEAD_22K (SIZE_22K >> LEAD_SHIFT)

/* expect_cursors and stream both work on this buffer, so they may run only after CreateSoundBuffer
   in _start has set it. */
static LPDIRECTSOUNDBUFFER buffer;

static void expect_cursors(DWORD play, DWORD write, const char* when) {
    /* Both outputs start at 0xDEAD, so an output the call leaves unwritten fails the comparison. */
    DWORD p = 0xDEAD, w = 0xDEAD;
    HRESULT hr = IDirectSoundBuffer_GetCurrentPosition(buffer, &p, &w);
    ok(hr == DS_OK && p == play && w == write, "%s: hr %#x, play %u write %u, expected %u %u", when, hr, p, w, play, write);
}

/* Locks and unlocks a block of n bytes; returns Unlock's result. */
static HRESULT stream(DWORD n) {
    /* The second part starts non-null and non-zero, so the check proves Lock cleared it rather
       than left it alone. With DSBLOCK_FROMWRITECURSOR the offset 0 is ignored. */
    void *p1 = NULL, *p2 = (void*)1;
    DWORD n1 = 0, n2 = 5;
    HRESULT hr = IDirectSoundBuffer_Lock(buffer, 0, n, &p1, &n1, &p2, &n2, DSBLOCK_FROMWRITECURSOR);
    ok(hr == DS_OK && p1 != NULL && n1 == n && p2 == NULL && n2 == 0, "Lock %u: hr %#x %p %u %p %u", n, hr, p1, n1, p2, n2);
    /* A failed Lock is returned as it is, without an Unlock. */
    if (hr != DS_OK) return hr;
    memset(p1, 0, n1);
    return IDirectSoundBuffer_Unlock(buffer, p1, n1, NULL, 0);
}

static WAVEFORMATEX pcm(DWORD rate, WORD bits, WORD channels) {
    WAVEFORMATEX f;
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    /* The block size uses integer division of the bits by 8, so pcm(22050, 12, 2) gives
       nBlockAlign 2 and nAvgBytesPerSec 44100. */
    f.nBlockAlign = (WORD)(bits / 8 * channels);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    f.wBitsPerSample = bits;
    f.cbSize = 0;
    return f;
}

int _start(void) {
    LPDIRECTSOUND ds = NULL, again = NULL;
    DSBUFFERDESC desc;
    DSBCAPS caps;
    WAVEFORMATEX format;
    void* p1 = (void*)0x1111;
    DWORD n1 = 0x2222;
    void* block;
    HRESULT hr;

    hr = DirectSoundCreate(NULL, &ds, NULL);
    ok(hr == DS_OK && ds, "DirectSoundCreate: hr %#x", hr);
    hr = DirectSoundCreate(NULL, &again, NULL);
    /* The second create must give back the same object. Both Release calls at the end still expect
       0. */
    ok(hr == DS_OK && again == ds, "a second DirectSoundCreate gives %p, the first %p", again, ds);
    memset(&desc, 0, sizeof desc);
    /* dwSize 20 is the DirectX 5 description. A primary buffer is asked for with no size of its
       own. */
    desc.dwSize = 20;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    hr = IDirectSound_CreateSoundBuffer(ds, &desc, &buffer, NULL);
    ok(hr == DS_OK && buffer, "CreateSoundBuffer: hr %#x", hr);

    /* No format yet: no output, nothing to lock. */
    hr = IDirectSoundBuffer_Lock(buffer, 0, 64, &p1, &n1, NULL, NULL, 0);
    /* Before SetFormat there is no output, so Lock answers S_FALSE and leaves the sentinel outputs
       as they were. */
    ok(hr == S_FALSE && p1 == (void*)0x1111 && n1 == 0x2222, "Lock before SetFormat: hr %#x %p %u", hr, p1, n1);
    hr = IDirectSoundBuffer_Unlock(buffer, NULL, 0, NULL, 0);
    ok(hr == S_FALSE, "Unlock before SetFormat: hr %#x", hr);
    /* The 0xCC fill with dwSize 12 means only dwSize, dwFlags and dwBufferBytes may be written.
       dwUnlockTransferRate, the field just past those 12 bytes, must keep the fill. */
    memset(&caps, 0xCC, sizeof caps);
    caps.dwSize = 12;
    hr = IDirectSoundBuffer_GetCaps(buffer, &caps);
    ok(hr == DS_OK && caps.dwFlags == (DSBCAPS_PRIMARYBUFFER | DSBCAPS_LOCSOFTWARE) && caps.dwBufferBytes == 0 &&
           caps.dwUnlockTransferRate == 0xCCCCCCCC,
       "GetCaps of 12 bytes: hr %#x flags %#x bytes %u rate %#x", hr, caps.dwFlags, caps.dwBufferBytes,
       caps.dwUnlockTransferRate);

    format = pcm(22050, 16, 2);
    hr = IDirectSoundBuffer_SetFormat(buffer, &format);
    ok(hr == DS_OK, "SetFormat 22050 Hz: hr %#x", hr);
    memset(&caps, 0xCC, sizeof caps);
    caps.dwSize = sizeof caps;
    hr = IDirectSoundBuffer_GetCaps(buffer, &caps);
    /* With the full structure, the transfer rate reads all ones and the CPU overhead reads 0. */
    ok(hr == DS_OK && caps.dwBufferBytes == SIZE_22K && caps.dwUnlockTransferRate == 0xFFFFFFFF &&
           caps.dwPlayCpuOverhead == 0,
       "GetCaps: hr %#x bytes %u rate %#x overhead %u", hr, caps.dwBufferBytes, caps.dwUnlockTransferRate,
       caps.dwPlayCpuOverhead);
    /* SetFormat puts the write cursor at 0 and the play cursor one lead ahead of it. */
    expect_cursors(LEAD_22K, 0, "after SetFormat");
    hr = IDirectSoundBuffer_Play(buffer, 0, 0, DSBPLAY_LOOPING);
    ok(hr == DS_OK, "Play: hr %#x", hr);

    ok(stream(2048) == DS_OK, "Unlock of 2048 bytes");
    /* Each unlocked block moves both cursors by its size and keeps the lead. After 2048 bytes the
       write cursor is 2048 and the play cursor is LEAD_22K + 2048. */
    expect_cursors(LEAD_22K + 2048, 2048, "after 2048 bytes");

    /* A second part is refused, and leaves the block and the cursors alone. */
    hr = IDirectSoundBuffer_Lock(buffer, 0, 64, &block, &n1, NULL, NULL, 0);
    ok(hr == DS_OK && n1 == 64, "Lock 64: hr %#x", hr);
    hr = IDirectSoundBuffer_Unlock(buffer, block, 64, block, 64);
    ok(hr == S_FALSE, "Unlock with a second part: hr %#x", hr);
    expect_cursors(LEAD_22K + 2048, 2048, "after a refused Unlock");
    /* The same pointers with a second part of size 0 are accepted and move the cursors by 64, to
       2112. */
    hr = IDirectSoundBuffer_Unlock(buffer, block, 64, block, 0);
    ok(hr == DS_OK, "Unlock with an empty second part: hr %#x", hr);
    expect_cursors(LEAD_22K + 2112, 2112, "after 64 bytes");

    /* An empty block moves neither cursor. */
    ok(stream(0) == DS_OK, "Unlock of 0 bytes");
    expect_cursors(LEAD_22K + 2112, 2112, "after 0 bytes");

    /* Both cursors wrap at the buffer size. */
    ok(stream(SIZE_22K - 2112) == DS_OK, "Unlock up to the end");
    expect_cursors(LEAD_22K, 0, "after wrapping");

    /* A new format: the play cursor goes back to the lead, the write cursor stays. */
    ok(stream(1000) == DS_OK, "Unlock of 1000 bytes");
    /* 11025 Hz 8-bit mono gives a 2048-byte buffer, as the masks with 2047 below assume. The play
       cursor restarts at that buffer's lead, while the write cursor keeps its 1000. */
    format = pcm(11025, 8, 1);
    hr = IDirectSoundBuffer_SetFormat(buffer, &format);
    ok(hr == DS_OK, "SetFormat 11025 Hz: hr %#x", hr);
    expect_cursors(2048 >> LEAD_SHIFT, 1000, "after the second SetFormat");
    ok(stream(1100) == DS_OK, "Unlock of 1100 bytes");
    /* 1000 + 1100 = 2100 wraps to 52. With LEAD_SHIFT 3 the play cursor is (256 + 1100) & 2047 =
       1356. */
    expect_cursors(((2048 >> LEAD_SHIFT) + 1100) & 2047, 2100 & 2047, "after 1100 bytes at 2048");

    /* A format the output may not take. */
    format = pcm(22050, 12, 2);
    /* SetFormat's result is not checked here. Only Lock shows whether an output opened. */
    hr = IDirectSoundBuffer_SetFormat(buffer, &format);
    hr = IDirectSoundBuffer_Lock(buffer, 0, 64, &block, &n1, NULL, NULL, 0);
#if REFUSES_WITHOUT_OUTPUT
    ok(hr == S_FALSE, "Lock after a refused format: hr %#x", hr);
#else
    ok(hr == DS_OK, "Lock after a 12-bit format: hr %#x", hr);
    /* Unlocking 0 bytes ends the lock without moving either cursor. */
    if (hr == DS_OK) IDirectSoundBuffer_Unlock(buffer, block, 0, NULL, 0);
#endif

    format = pcm(22050, 16, 2);
    /* Going back to 22050 Hz must open the output again. Streaming is still accepted after Stop. */
    hr = IDirectSoundBuffer_SetFormat(buffer, &format);
    ok(hr == DS_OK, "SetFormat 22050 Hz again: hr %#x", hr);
    ok(stream(4096) == DS_OK, "Unlock of 4096 bytes");
    hr = IDirectSoundBuffer_Stop(buffer);
    ok(hr == DS_OK, "Stop: hr %#x", hr);
    ok(stream(4096) == DS_OK, "Unlock after Stop");

    /* After DirectSound's Release the buffer refuses to lock. A second Release and the buffer's
       own Release each still give 0. */
    ok(IDirectSound_Release(ds) == 0, "DirectSound Release");
    hr = IDirectSoundBuffer_Lock(buffer, 0, 64, &block, &n1, NULL, NULL, 0);
    ok(hr == S_FALSE, "Lock after Release: hr %#x", hr);
    ok(IDirectSound_Release(ds) == 0, "a second DirectSound Release");
    ok(IDirectSoundBuffer_Release(buffer) == 0, "buffer Release");
    guest_finish();
}
