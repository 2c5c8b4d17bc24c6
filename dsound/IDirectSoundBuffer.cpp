// The primary sound buffer. It holds no sound memory: every Lock hands the guest a fresh
// block and every Unlock sends that block to the audio back end at once, whose blocking write
// paces the guest. The cursors are bookkeeping that keeps one lead of room for the guest.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dsound/objects.h"
#include "ground/host.h"
#include "ground/settings.h"
#include "win32/guestmem.h"
#include "win32/trace.h"
#include "wow64/arena.h"

DSOUNDBUFFER& g_tDSoundBufferPrimary = arena::NEW_RECORD<DSOUNDBUFFER>();

AUDIOHANDLE* DSOUNDOUTPUT() {
    return __atomic_load_n(&g_tDSoundBufferPrimary.output, __ATOMIC_ACQUIRE);
}

void SETDSOUNDOUTPUT(AUDIOHANDLE* output) {
    __atomic_store_n(&g_tDSoundBufferPrimary.output, output, __ATOMIC_RELEASE);
}

// Unlock calls writing to the output at this moment.
static int g_writers;

AUDIOHANDLE* ENTERDSOUNDOUTPUT() {
    __atomic_add_fetch(&g_writers, 1, __ATOMIC_ACQ_REL);
    return DSOUNDOUTPUT();
}

void LEAVEDSOUNDOUTPUT() {
    __atomic_sub_fetch(&g_writers, 1, __ATOMIC_ACQ_REL);
}

// A writer that entered before the exchange holds the output at most for one block's write.
AUDIOHANDLE* TAKEDSOUNDOUTPUT() {
    AUDIOHANDLE* output = __atomic_exchange_n(&g_tDSoundBufferPrimary.output, nullptr, __ATOMIC_ACQ_REL);
    while (output && __atomic_load_n(&g_writers, __ATOMIC_ACQUIRE) != 0) SLEEPMS(1);
    return output;
}

void CLOSEDSOUNDOUTPUT() {
    AUDIOHANDLE* output = TAKEDSOUNDOUTPUT();
    if (!output) return;
    AudioWaitBuffers(output);
    AudioClose(&output);
}

DWORD DSOUNDBUFFERSIZE(DWORD avgbytespersec) {
    DWORD wanted = (avgbytespersec / 60) * 8;
    if (wanted <= 1) return 1;
    DWORD size = 2;
    while (size < wanted) size <<= 1;
    return size;
}

const char* TDBGWAVEFORMATEX(const WAVEFORMATEX* format, char* out, size_t size) {
    if (!format) {
        snprintf(out, size, "null");
        return out;
    }
    char tag[8];
    if (format->wFormatTag == 1)
        snprintf(tag, sizeof tag, "'PCM'");
    else
        snprintf(tag, sizeof tag, "%04X", format->wFormatTag);
    snprintf(out, size, "Tag:%s Ch:%u freq:%u bits:%u extra:%u", tag, format->nChannels, format->nSamplesPerSec,
             format->wBitsPerSample, format->cbSize);
    return out;
}

// The record of a block Lock handed out: a free record for null.
static int locked_block(const DSOUNDBUFFER* buffer, const void* block) {
    for (int i = 0; i < DSOUND_LOCKED_BLOCKS; i++)
        if (buffer->blocks[i] == block) return i;
    return -1;
}

// The player switched the sound off: the blocks still go to the output, which keeps the
// game's sound code at the pace of playing, but as silence (8-bit samples are unsigned).
static void silence(void* block, DWORD bytes, WORD bits_per_sample) {
    memset(block, bits_per_sample == 8 ? 0x80 : 0, bytes);
}

// The output (null when none is open) held for one Unlock: SetFormat waits for it to be let go
// before it replaces the output.
struct HeldOutput {
    AUDIOHANDLE* const handle = ENTERDSOUNDOUTPUT();
    HeldOutput() = default;
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;
    ~HeldOutput() { LEAVEDSOUNDOUTPUT(); }
};

// Sends bytes of a locked block to the output, frees it and moves both cursors on.
static void play_block(AUDIOHANDLE* output, DSOUNDBUFFER* This, int record, DWORD bytes) {
    void* block = This->blocks[record];
    This->blocks[record] = nullptr;
    if (!settings::current().sound) silence(block, bytes, This->format.wBitsPerSample);
    AudioWrite(output, block, bytes);
    arena::FREE(block);
    This->playcursor = (This->playcursor + bytes) & (This->size - 1);
    This->writecursor = (This->writecursor + bytes) & (This->size - 1);
}

extern "C" {

static GUESTCALL DWORD IDirectSoundBuffer_Release(DSOUNDBUFFER* This) {
    TRACE_CALL("%s( This=%p )", "IDirectSoundBuffer_Release", This);
    return 0;
}

static GUESTCALL HRESULT IDirectSoundBuffer_GetCaps(DSOUNDBUFFER* This, DSBCAPS* pDSBufferCaps) {
    TRACE_CALL("%s( This=%p pFmt=%p(Sz=%i)", "IDirectSoundBuffer_GetCaps", This, pDSBufferCaps,
               pDSBufferCaps ? static_cast<int>(pDSBufferCaps->dwSize) : -1);
    if (!pDSBufferCaps) {
        PRINT_LINE("IDirectSoundBuffer_GetCaps: no capabilities record");
        return DSERR_INVALIDPARAM;
    }
    DWORD size = pDSBufferCaps->dwSize;
    if (size >= 8) pDSBufferCaps->dwFlags = This->flags;
    if (size >= 12) pDSBufferCaps->dwBufferBytes = This->size;
    if (size >= 16) pDSBufferCaps->dwUnlockTransferRate = 0xFFFFFFFF;
    if (size >= 20) pDSBufferCaps->dwPlayCpuOverhead = 0;
    return DS_OK;
}

static GUESTCALL HRESULT IDirectSoundBuffer_GetCurrentPosition(DSOUNDBUFFER* This, DWORD* pdwCurrentPlayCursor,
                                                               DWORD* pdwCurrentWriteCursor) {
    if (pdwCurrentPlayCursor) *pdwCurrentPlayCursor = This->playcursor;
    if (pdwCurrentWriteCursor) *pdwCurrentWriteCursor = This->writecursor;
    return DS_OK;
}

// Hands out a fresh zeroed block of guest memory of the size asked for, whatever the cursor
// and flags say, and records it for its Unlock.
static GUESTCALL HRESULT IDirectSoundBuffer_Lock(DSOUNDBUFFER* This, DWORD dwWriteCursor, DWORD dwWriteBytes,
                                                 GUESTPTR<void>* ppvAudioPtr1, DWORD* pdwAudioBytes1,
                                                 GUESTPTR<void>* ppvAudioPtr2, DWORD* pdwAudioBytes2, DWORD dwFlags) {
    (void)dwWriteCursor, (void)dwFlags;
    if (!DSOUNDOUTPUT()) return DS_FALSE;
    CHECK_WRITABLE(ppvAudioPtr1, DSERR_INVALIDPARAM);
    CHECK_WRITABLE(pdwAudioBytes1, DSERR_INVALIDPARAM);
    if (ppvAudioPtr2) CHECK_WRITABLE(ppvAudioPtr2, DSERR_INVALIDPARAM);
    if (pdwAudioBytes2) CHECK_WRITABLE(pdwAudioBytes2, DSERR_INVALIDPARAM);
    int record = locked_block(This, nullptr);
    if (record < 0) {
        PRINTF_LINE("WARNING: %s: %i blocks are locked already", __func__, DSOUND_LOCKED_BLOCKS);
        return DSERR_INVALIDCALL;
    }
    void* block = arena::ALLOC(dwWriteBytes ? dwWriteBytes : 1);
    if (!block) FATAL_STOPF("IDirectSoundBuffer_Lock: no memory for a block of %u bytes", dwWriteBytes);
    This->blocks[record] = block;
    This->blockbytes[record] = dwWriteBytes;
    *ppvAudioPtr1 = block;
    *pdwAudioBytes1 = dwWriteBytes;
    if (ppvAudioPtr2) *ppvAudioPtr2 = nullptr;
    if (pdwAudioBytes2) *pdwAudioBytes2 = 0;
    return DS_OK;
}

static GUESTCALL HRESULT IDirectSoundBuffer_Play(DSOUNDBUFFER* This, DWORD dwReserved1, DWORD dwPriority,
                                                 DWORD dwFlags) {
    (void)dwReserved1, (void)dwPriority;
    TRACE_CALL("%s( This=%p Flags=%X )", "IDirectSoundBuffer_Play", This, dwFlags);
    if (dwFlags & DSBPLAY_LOOPING) return DS_OK;
    TRACE_CALL("%s Primary buffer played without looping", "IDirectSoundBuffer_Play");
    exit(1);
}

// Sizes the buffer for the format and opens a new sound output for it.
static GUESTCALL HRESULT IDirectSoundBuffer_SetFormat(DSOUNDBUFFER* This, const WAVEFORMATEX* pcfxFormat) {
    char text[128];
    TRACE_CALL("%s( This=%p Fmt=<%s> )", "IDirectSoundBuffer_SetFormat", This,
               TDBGWAVEFORMATEX(pcfxFormat, text, sizeof text));
    if (!pcfxFormat) {
        PRINT_LINE("IDirectSoundBuffer_SetFormat: no wave format");
        return DSERR_INVALIDPARAM;
    }
    This->size = DSOUNDBUFFERSIZE(pcfxFormat->nAvgBytesPerSec);
    This->playcursor = This->size >> G_DSOUNDVARIANT.leadshift;

    AUDIOHANDLE* output = TAKEDSOUNDOUTPUT();
    AudioClose(&output);
    output = AudioOpen(pcfxFormat->nSamplesPerSec, pcfxFormat->wBitsPerSample, pcfxFormat->nChannels,
                       G_DSOUNDVARIANT.blockcount, -1);
    SETDSOUNDOUTPUT(output);
    if (!output && G_DSOUNDVARIANT.refusewithoutoutput) {
        PRINT_LINE("Failed to initialize audio");
        return DS_FALSE;
    }
    memcpy(&This->format, pcfxFormat, sizeof(WAVEFORMATEX));
    return DS_OK;
}

static GUESTCALL HRESULT IDirectSoundBuffer_Stop(DSOUNDBUFFER* This) {
    TRACE_CALL("%s( This=%p )", "IDirectSoundBuffer_Stop", This);
    AUDIOHANDLE* output = DSOUNDOUTPUT();
    if (output) AudioWaitBuffers(output);
    return DS_OK;
}

// Sends the block to the output (waiting while its queue is full), frees it and moves both
// cursors on by its length. Only a block Lock handed out, once, and no more of it than was
// locked.
static GUESTCALL HRESULT IDirectSoundBuffer_Unlock(DSOUNDBUFFER* This, void* pvAudioPtr1, DWORD dwAudioBytes1,
                                                   void* pvAudioPtr2, DWORD dwAudioBytes2) {
    HeldOutput output;
    if (!output.handle) {
        PRINT_LINE("Can't write wave because audio isnt initialized");
        return DS_FALSE;
    }
    if (pvAudioPtr2 && dwAudioBytes2) {
        PRINT_LINE("Can't write a 2nd ptr when i didnt locked one");
        return DS_FALSE;
    }
    int record = pvAudioPtr1 ? locked_block(This, pvAudioPtr1) : -1;
    CHECK_ARGUMENT(record >= 0, pvAudioPtr1, DSERR_INVALIDPARAM);
    if (dwAudioBytes1 > This->blockbytes[record]) {
        PRINTF_LINE("WARNING: IDirectSoundBuffer_Unlock: dwAudioBytes1=%u is more than the %u bytes locked",
                    unsigned(dwAudioBytes1), unsigned(This->blockbytes[record]));
        return DSERR_INVALIDPARAM;
    }
    play_block(output.handle, This, record, dwAudioBytes1);
    return DS_OK;
}

#define UNSUPPORTED(method) \
    static GUESTCALL HRESULT method(DSOUNDBUFFER* This) { DSOUND_UNSUPPORTED(#method, This); }
UNSUPPORTED(IDirectSoundBuffer_QueryInterface)
UNSUPPORTED(IDirectSoundBuffer_AddRef)
UNSUPPORTED(IDirectSoundBuffer_GetFormat)
UNSUPPORTED(IDirectSoundBuffer_GetVolume)
UNSUPPORTED(IDirectSoundBuffer_GetPan)
UNSUPPORTED(IDirectSoundBuffer_GetFrequency)
UNSUPPORTED(IDirectSoundBuffer_GetStatus)
UNSUPPORTED(IDirectSoundBuffer_Initialize)
UNSUPPORTED(IDirectSoundBuffer_SetCurrentPosition)
UNSUPPORTED(IDirectSoundBuffer_SetVolume)
UNSUPPORTED(IDirectSoundBuffer_SetPan)
UNSUPPORTED(IDirectSoundBuffer_SetFrequency)
UNSUPPORTED(IDirectSoundBuffer_Restore)
#undef UNSUPPORTED
}

const GUESTENTRY g_tDSoundBufferTable[21] = {
    GUEST_ENTRY(IDirectSoundBuffer_QueryInterface),
    GUEST_ENTRY(IDirectSoundBuffer_AddRef),
    GUEST_ENTRY(IDirectSoundBuffer_Release),
    GUEST_ENTRY(IDirectSoundBuffer_GetCaps),
    GUEST_ENTRY(IDirectSoundBuffer_GetCurrentPosition),
    GUEST_ENTRY(IDirectSoundBuffer_GetFormat),
    GUEST_ENTRY(IDirectSoundBuffer_GetVolume),
    GUEST_ENTRY(IDirectSoundBuffer_GetPan),
    GUEST_ENTRY(IDirectSoundBuffer_GetFrequency),
    GUEST_ENTRY(IDirectSoundBuffer_GetStatus),
    GUEST_ENTRY(IDirectSoundBuffer_Initialize),
    GUEST_ENTRY(IDirectSoundBuffer_Lock),
    GUEST_ENTRY(IDirectSoundBuffer_Play),
    GUEST_ENTRY(IDirectSoundBuffer_SetCurrentPosition),
    GUEST_ENTRY(IDirectSoundBuffer_SetFormat),
    GUEST_ENTRY(IDirectSoundBuffer_SetVolume),
    GUEST_ENTRY(IDirectSoundBuffer_SetPan),
    GUEST_ENTRY(IDirectSoundBuffer_SetFrequency),
    GUEST_ENTRY(IDirectSoundBuffer_Stop),
    GUEST_ENTRY(IDirectSoundBuffer_Unlock),
    GUEST_ENTRY(IDirectSoundBuffer_Restore),
};
