// The DirectSound object: created by DirectSoundCreate, it creates the primary buffer and,
// when released, drains and closes the sound output for good.
#include <stdio.h>
#include <stdlib.h>

#include "dsound/dsound.h"
#include "dsound/objects.h"
#include "ground/host.h"
#include "win32/entries.h"
#include "win32/guestmem.h"
#include "win32/trace.h"
#include "wow64/arena.h"

// The one DirectSound object: every DirectSoundCreate hands out this same record.
DSOUNDOBJECT& g_tDSound = arena::NEW_RECORD<DSOUNDOBJECT>();

// Traces the call and ends the program with status 1, so a guest calling any stubbed method stops
// here instead of running on with a wrong result.
void DSOUND_UNSUPPORTED(const char* name, const void* This) {
    TRACE_CALL("%s( This=%p )", name, This);
    exit(1);
}

// Flag names of a buffer description, in the order they are shown; the groups come first
// and take their bits away from the single flags.
struct FLAGNAME {
    DWORD bits;
    const char* name;
};
// A group is named only when all its bits are set. For example, dwFlags 0xE1 skips _CTRLALL (0x1F0
// is not all there), matches _CTRLDEFAULT (0xE0) and then _PRIMARYBUFFER (0x1), leaving 0, so the
// text reads " _CTRLDEFAULT _PRIMARYBUFFER".
static const FLAGNAME DSBCAPS_NAMES[] = {
    {0x1F0, " _CTRLALL"},
    {0xE0, " _CTRLDEFAULT"},
    {0x1, " _PRIMARYBUFFER"},
    {0x2, " _STATIC"},
    {0x4, " _LOCHARDWARE"},
    {0x8, " _LOCSOFTWARE"},
    {0x10, " _CTRL3D"},
    {0x20, " _CTRLFREQUENCY"},
    {0x40, " _CTRLPAN"},
    {0x80, " _CTRLVOLUME"},
    {0x100, " _CTRLPOSITIONNOTIFY"},
    {0x200, " _CTRLFX"},
    {0x4000, " _STICKYFOCUS"},
    {0x8000, " _GLOBALFOCUS"},
    {0x10000, " _GETCURRENTPOSITION2"},
    {0x20000, " _MUTE3DATMAXDISTANCE"},
    {0x40000, " _LOCDEFER"},
};

const char* TDBGDSBUFFERDESC(const DSBUFFERDESC* desc, char* out, size_t size) {
    if (!desc) {
        snprintf(out, size, "null");
        return out;
    }
    int len = snprintf(out, size, "Sz:%u{", desc->dwSize);
    // Stops appending once the text has filled the buffer or snprintf failed, because len at or
    // past size would make size - len wrap to a huge count.
    auto append = [&](const char* format, auto... args) {
        if (len >= 0 && static_cast<size_t>(len) < size) len += snprintf(out + len, size - len, format, args...);
    };
    DWORD left = desc->dwFlags;
    if (left == 0) append(" None");
    for (const FLAGNAME& flag : DSBCAPS_NAMES) {
        if ((left & flag.bits) != flag.bits) continue;
        append("%s", flag.name);
        left &= ~flag.bits;
    }
    // Bits that no name covers are shown together as one hex number.
    if (left) append(" 0x%X", left);
    append("} Len:%u pFmt:%X", desc->dwBufferBytes, desc->lpwfxFormat.address);
    return out;
}

extern "C" {

// Each call sets the function table again and returns the same object; the GUID and the outer
// object play no part.
GUESTCALL HRESULT DirectSoundCreate(void* lpGUID, GUESTPTR<void>* ppDS, void* pUnkOuter) {
    TRACE_CALL("%s( lpGUID=%p(%s) ppDS=%p pUnkOuter=%p Thread:%p)", "DirectSoundCreate", lpGUID, "", ppDS,
               pUnkOuter, reinterpret_cast<void*>(THREADID()));
    CHECK_WRITABLE(ppDS, DSERR_INVALIDPARAM);
    g_tDSound.functions.address = GUEST_TABLE_FROM(g_tDSoundTable);
    *ppDS = &g_tDSound;
    return DS_OK;
}

// Any window and level are accepted, and nothing is stored.
static GUESTCALL HRESULT IDirectSound_SetCooperativeLevel(DSOUNDOBJECT* This, HWND hwnd, DWORD dwLevel) {
    TRACE_CALL("%s( This=%p hwnd=%X dwLevel=%i )", "IDirectSound_SetCooperativeLevel", This, TO_GUEST(hwnd),
               static_cast<int>(dwLevel));
    return DS_OK;
}

static GUESTCALL HRESULT IDirectSound_CreateSoundBuffer(DSOUNDOBJECT* This, const DSBUFFERDESC* lpcDSBufferDesc,
                                                        GUESTPTR<DSOUNDBUFFER>* lplpDirectSoundBuffer,
                                                        void* pUnkOuter) {
    (void)pUnkOuter;
    char text[512];
    TRACE_CALL("%s( This=%p Desc=<%s>@%p )", "IDirectSound_CreateSoundBuffer", This,
               TDBGDSBUFFERDESC(lpcDSBufferDesc, text, sizeof text), lpcDSBufferDesc);
    if (!lpcDSBufferDesc) {
        PRINT_LINE("IDirectSound_CreateSoundBuffer: no buffer description");
        return DSERR_INVALIDPARAM;
    }
    // Only primary-buffer requests are served; anything else goes to END_UNHANDLED.
    if (!(lpcDSBufferDesc->dwFlags & DSBCAPS_PRIMARYBUFFER)) {
        PRINT_LINE("IDirectSound_CreateSoundBuffer: Only primary buffer supported");
        END_UNHANDLED();
    }
    // A set function table marks the primary buffer as created already, so a second creation also
    // goes to END_UNHANDLED.
    if (g_tDSoundBufferPrimary.functions.address) END_UNHANDLED();

    DWORD flags = lpcDSBufferDesc->dwFlags;
    // A buffer asking for neither hardware nor software location is recorded as software, and
    // GetCaps later reports these flags.
    if (!(flags & (DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE))) flags |= DSBCAPS_LOCSOFTWARE;
    g_tDSoundBufferPrimary.functions.address = GUEST_TABLE_FROM(g_tDSoundBufferTable);
    g_tDSoundBufferPrimary.flags = flags;
    *lplpDirectSoundBuffer = &g_tDSoundBufferPrimary;
    return DS_OK;
}

// Drains and closes the sound output for good.
static GUESTCALL DWORD IDirectSound_Release(DSOUNDOBJECT* This) {
    TRACE_CALL("%s( This=%p )", "IDirectSound_Release", This);
    // Release can come before or after SoundWait: whichever comes second finds no output left and
    // returns at once.
    CLOSEDSOUNDOUTPUT();
    return 0;
}

// Each stub takes only This, because DSOUND_UNSUPPORTED exits before any other argument would be
// read.
#define UNSUPPORTED(method) \
    static GUESTCALL HRESULT method(DSOUNDOBJECT* This) { DSOUND_UNSUPPORTED(#method, This); }
UNSUPPORTED(IDirectSound_QueryInterface)
UNSUPPORTED(IDirectSound_AddRef)
UNSUPPORTED(IDirectSound_GetCaps)
UNSUPPORTED(IDirectSound_DuplicateSoundBuffer)
UNSUPPORTED(IDirectSound_Compact)
UNSUPPORTED(IDirectSound_GetSpeakerConfig)
UNSUPPORTED(IDirectSound_SetSpeakerConfig)
UNSUPPORTED(IDirectSound_Initialize)
#undef UNSUPPORTED
}

// The entries are in IDirectSound's method order, because the guest calls them by their slot in
// this table.
const GUESTENTRY g_tDSoundTable[11] = {
    GUEST_ENTRY(IDirectSound_QueryInterface),
    GUEST_ENTRY(IDirectSound_AddRef),
    GUEST_ENTRY(IDirectSound_Release),
    GUEST_ENTRY(IDirectSound_CreateSoundBuffer),
    GUEST_ENTRY(IDirectSound_GetCaps),
    GUEST_ENTRY(IDirectSound_DuplicateSoundBuffer),
    GUEST_ENTRY(IDirectSound_SetCooperativeLevel),
    GUEST_ENTRY(IDirectSound_Compact),
    GUEST_ENTRY(IDirectSound_GetSpeakerConfig),
    GUEST_ENTRY(IDirectSound_SetSpeakerConfig),
    GUEST_ENTRY(IDirectSound_Initialize),
};

// The game has ended: whatever it left open is drained and closed here, so that the end
// never waits on a Release that may not come.
void SoundWait() {
    // Drains and closes the same output that IDirectSound_Release closes.
    CLOSEDSOUNDOUTPUT();
}
