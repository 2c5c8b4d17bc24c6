// DirectSound's records and objects: the one DirectSound object and the one sound buffer,
// the primary buffer, whose blocks stream to the audio back end (dsound/audio.h).
#pragma once
#include <stddef.h>

#include "dsound/audio.h"
#include "win32/guestcall.h"
#include "win32/types.h"

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DS_FALSE = 1;  // S_FALSE: no sound output is open
constexpr HRESULT DSERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057);
constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032);

constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x1;
constexpr DWORD DSBCAPS_LOCHARDWARE = 0x4;
constexpr DWORD DSBCAPS_LOCSOFTWARE = 0x8;
constexpr DWORD DSBPLAY_LOOPING = 0x1;

#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX as the guest declares it");
static_assert(offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8 && offsetof(WAVEFORMATEX, wBitsPerSample) == 14,
              "WAVEFORMATEX field offsets");

// The DirectX 5 buffer description (later versions append a 3D algorithm GUID, unused here).
struct DSBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    GUESTPTR<WAVEFORMATEX> lpwfxFormat;
};
static_assert(sizeof(DSBUFFERDESC) == 20 && offsetof(DSBUFFERDESC, lpwfxFormat) == 16, "DSBUFFERDESC");

struct DSBCAPS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwUnlockTransferRate;
    DWORD dwPlayCpuOverhead;
};
static_assert(sizeof(DSBCAPS) == 20 && offsetof(DSBCAPS, dwPlayCpuOverhead) == 16, "DSBCAPS");

// The IDirectSound object: its function table alone.
struct DSOUNDOBJECT {
    GUESTPTR<void> functions;
};
static_assert(sizeof(DSOUNDOBJECT) == 4, "the IDirectSound object is its table's address");

// Blocks the guest may hold locked at once.
constexpr int DSOUND_LOCKED_BLOCKS = 8;

// The primary buffer. It holds no sound: each Lock hands out a fresh block and each Unlock
// sends it to the output. Both cursors advance by every unlocked byte count, the play cursor
// staying one lead ahead of the write cursor. The guest reads only the function table; the
// fields after it are the platform's own.
struct DSOUNDBUFFER {
    GUESTPTR<void> functions;      // 0 until the buffer is created
    DWORD flags;                   // the creation flags, with a location flag always present
    DWORD size;                    // bytes, a power of two (0 until SetFormat)
    DWORD playcursor;
    DWORD writecursor;
    AUDIOHANDLE* output;           // the open sound output; null while none is open
    WAVEFORMATEX format;           // the format last accepted by SetFormat
    void* blocks[DSOUND_LOCKED_BLOCKS];  // the blocks (guest memory) Lock handed out and no Unlock has taken back
    DWORD blockbytes[DSOUND_LOCKED_BLOCKS];
};
static_assert(offsetof(DSOUNDBUFFER, functions) == 0 && offsetof(DSOUNDBUFFER, flags) == 4,
              "interface objects begin with their table's 32-bit address");

// The two objects, in guest memory, and their methods in slot order: an object's head holds
// GUEST_TABLE_FROM of its list.
extern DSOUNDOBJECT& g_tDSound;
extern DSOUNDBUFFER& g_tDSoundBufferPrimary;
extern const GUESTENTRY g_tDSoundTable[11];
extern const GUESTENTRY g_tDSoundBufferTable[21];

// What differs between the two programs' sound, fixed per program (dsound/CMakeLists.txt).
struct DSOUNDVARIANT {
    uint32_t leadshift;       // lead = buffer size >> leadshift
    int blockcount;           // blocks the back end may queue
    int steadyblockcount;     // the same with the steady queue (about 190 ms)
    bool refusewithoutoutput; // SetFormat reports an output that fails to open, and keeps the old format
};
extern DSOUNDVARIANT G_DSOUNDVARIANT;

// The output field is read by the exit wait on another thread: it changes only through these.
AUDIOHANDLE* DSOUNDOUTPUT();
void SETDSOUNDOUTPUT(AUDIOHANDLE* output);

// Takes the output away from the buffer for good, once no Unlock is still writing to it, so
// that the caller alone drains and closes it; null when none is open or another caller took
// it first. Unlock writes between ENTERDSOUNDOUTPUT and LEAVEDSOUNDOUTPUT.
AUDIOHANDLE* TAKEDSOUNDOUTPUT();
AUDIOHANDLE* ENTERDSOUNDOUTPUT();
void LEAVEDSOUNDOUTPUT();

// Drains and closes the output, if it is open.
void CLOSEDSOUNDOUTPUT();

// Buffer size for a byte rate: about eight 1/60 s frames, rounded up to a power of two.
DWORD DSOUNDBUFFERSIZE(DWORD avgbytespersec);

// Description texts of the traces, written into out (bounded); each returns out.
const char* TDBGDSBUFFERDESC(const DSBUFFERDESC* desc, char* out, size_t size);
const char* TDBGWAVEFORMATEX(const WAVEFORMATEX* format, char* out, size_t size);

// An interface method the platform does not offer: its trace line, then exit status 1.
[[noreturn]] void DSOUND_UNSUPPORTED(const char* name, const void* This);
