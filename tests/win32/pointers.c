/* Pointers the platform can check: each call below gets an argument that is null, points
 * nowhere (0x10), points at read-only memory (a function table) or at a buffer that is not the
 * call's, and must be refused with the Windows result while the program goes on. The case
 * "refusals" runs the table and writes each refusal it expects to Refused.txt, one line
 * "<entry> <argument> <pointer in hex>", from which the test expects the platform's warnings;
 * the "local_time_*" cases are entries without an error result, which stop the program. */
#define COBJMACROS
#define INITGUID
#define DIRECTINPUT_VERSION 0x0500
#include <windows.h>
#include <ddraw.h>
#include <dinput.h>
#include <dplay.h>
#include <dsound.h>

#include "guest.h"
#include "guestcase.h"
#include "setup.h"

/* The NOWHERE pointer for the table and for local_time_foreign; expect_refusal records it as "10". */
#define FOREIGN ((void*)0x10)
/* The refusal result of the BOOL entries in cases_table, compared against the LONG that their
   wrappers return. */
#define WIN_FALSE 0

/* The objects below are created once by set_up and shared by every call wrapper, so refusals must
   run set_up before its table loop. */
static LPDIRECTDRAW dd;
static LPDIRECTDRAWSURFACE front, back;
static LPDIRECTDRAWPALETTE palette;
static LPDIRECTSOUND ds;
static LPDIRECTSOUNDBUFFER sound;
static LPDIRECTINPUTDEVICEA keyboard;
/* A static table, so it is zero-filled; it is passed as a valid colour table so that only the
   argument under test is bad. */
static PALETTEENTRY colours[256];
/* Serves as GetUserNameA's valid 16-byte buffer and as the pointer every GUEST case gets. */
static char small[16];
/* Filled in by set_up from the first pointer stored in the DirectSound object; it stays NULL until
   then. */
static void* readonly;  /* a function table of the platform: readable, not writable */
/* Opened by refusals before any case runs; expect_refusal appends one line to it per expected
   refusal. */
static HANDLE refusals_file;

/* Records a refusal the platform must warn about, before the call that provokes it. */
static void expect_refusal(const char* entry, const char* argument, const void* p) {
    char line[128];
    DWORD written = 0;
    /* The pointer is cut to 32 bits and written in hex, so DirectSoundCreate with NULL gives the
       line "DirectSoundCreate ppDS 0". */
    int length = guest_format(line, sizeof line, "%s %s %x\n", entry, argument, (unsigned)(DWORD_PTR)p);
    /* A failed or short write fails the check, so a line missing from Refused.txt shows up here
       rather than only in the warning comparison. */
    ok(WriteFile(refusals_file, line, length, &written, NULL) && written == (DWORD)length, "record %s", line);
}

static void set_up(void) {
    /* back is the surface that surface_lock, surface_desc and still_working lock; front is the one
       GetAttachedSurface is asked about. */
    struct frame_setup frame = open_frame(640, 480, 16);
    dd = frame.dd;
    front = frame.front;
    back = frame.back;
    /* This palette is the one set_entries writes to; palette_table and palette_out create their
       own. */
    ok(IDirectDraw_CreatePalette(dd, DDPCAPS_8BIT, colours, &palette, NULL) == DD_OK, "CreatePalette");

    ok(DirectSoundCreate(NULL, &ds, NULL) == DS_OK, "DirectSoundCreate");
    DSBUFFERDESC bd = {sizeof bd, DSBCAPS_PRIMARYBUFFER, 0, 0, NULL};
    ok(IDirectSound_CreateSoundBuffer(ds, &bd, &sound, NULL) == DS_OK, "CreateSoundBuffer");
    /* Sets 2 channels of 16-bit samples at 22050 Hz: the block is 2 × 16 / 8 = 4 bytes, and 22050
       × 4 = 88200 bytes a second. */
    WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
    ok(IDirectSoundBuffer_SetFormat(sound, &format) == DS_OK, "SetFormat");

    LPDIRECTINPUTA di = NULL;
    /* The data size of 256 with no objects matches the 256 bytes that device_state and
       still_working pass to GetDeviceState. */
    static DIDATAFORMAT keys = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 256, 0, NULL};
    ok(DirectInputCreateA(NULL, DIRECTINPUT_VERSION, &di, NULL) == DI_OK, "DirectInputCreateA");
    ok(IDirectInput_CreateDevice(di, &GUID_SysKeyboard, &keyboard, NULL) == DI_OK, "keyboard");
    ok(IDirectInputDevice_SetDataFormat(keyboard, &keys) == DI_OK, "SetDataFormat");
    /* Reads the object's first pointer, its function table; this only works after
       DirectSoundCreate has succeeded. */
    readonly = *(void**)ds;
}

/* One call per entry and argument, given the pointer under test. */
static LONG user_name_size(void* p) { return GetUserNameA(small, p); }
/* The size is honest, so only the buffer pointer is wrong. */
static LONG user_name_buffer(void* p) { DWORD n = sizeof small; return GetUserNameA(p, &n); }
/* Claims a size far beyond the 16 bytes of small; the GUEST row uses this to test a buffer that is
   too short. */
static LONG user_name_overrun(void* p) { DWORD n = 0x7FFFFFF0; return GetUserNameA(p, &n); }
static LONG play_create(void* p) { return DirectPlayCreate(NULL, p, NULL); }
static LONG register_class(void* p) { return RegisterClassA(p); }
static LONG surface_lock(void* p) { return IDirectDrawSurface_Lock(back, NULL, p, DDLOCK_WAIT, NULL); }
static LONG palette_table(void* p) { LPDIRECTDRAWPALETTE out; return IDirectDraw_CreatePalette(dd, DDPCAPS_8BIT, p, &out, NULL); }
static LONG palette_out(void* p) { return IDirectDraw_CreatePalette(dd, DDPCAPS_8BIT, colours, p, NULL); }
static LONG set_entries(void* p) { return IDirectDrawPalette_SetEntries(palette, 0, 0, 256, p); }
static LONG attached_caps(void* p) { LPDIRECTDRAWSURFACE out; return IDirectDrawSurface_GetAttachedSurface(front, p, &out); }
static LONG attached_out(void* p) { DDSCAPS caps = {DDSCAPS_BACKBUFFER}; return IDirectDrawSurface_GetAttachedSurface(front, &caps, p); }
static LONG surface_desc(void* p) { return IDirectDrawSurface_GetSurfaceDesc(back, p); }
/* Each Lock wrapper asks for 64 bytes from offset 0 and makes exactly one of the four output
   pointers the one under test. */
static LONG sound_lock_ptr1(void* p) { DWORD n; return IDirectSoundBuffer_Lock(sound, 0, 64, p, &n, NULL, NULL, 0); }
static LONG sound_lock_bytes1(void* p) { void* b; return IDirectSoundBuffer_Lock(sound, 0, 64, &b, p, NULL, NULL, 0); }
/* The table leaves NUL out for the second pointer and its count, so only NOWHERE and READONLY are
   tried there. */
static LONG sound_lock_ptr2(void* p) { void* b; DWORD n, n2; return IDirectSoundBuffer_Lock(sound, 0, 64, &b, &n, p, &n2, 0); }
static LONG sound_lock_bytes2(void* p) { void* b; void* b2; DWORD n; return IDirectSoundBuffer_Lock(sound, 0, 64, &b, &n, &b2, p, 0); }
/* With GUEST this unlocks small, a block that Lock never returned. */
static LONG sound_unlock(void* p) { return IDirectSoundBuffer_Unlock(sound, p, 4, NULL, 0); }
static LONG sound_create(void* p) { return DirectSoundCreate(NULL, p, NULL); }
static LONG device_state(void* p) { return IDirectInputDevice_GetDeviceState(keyboard, 256, p); }
static LONG input_create(void* p) { return DirectInputCreateA(NULL, DIRECTINPUT_VERSION, p, NULL); }

/* Which bad pointers a case gets: read checks accept read-only memory. */
#define NUL 1
#define NOWHERE 2
#define READONLY 4
#define GUEST 8  /* the guest's own 16-byte buffer: foreign to Unlock, short of a larger size */

/* The entry and the argument as the platform's warning names them. */
struct pointer_case {
    const char* entry;
    const char* argument;
    LONG (*call)(void* p);
    /* A mask of NUL, NOWHERE, READONLY and GUEST; each set bit means one recorded refusal and one
       call. */
    int pointers;
    /* The exact value the call must return for every pointer in the mask. */
    LONG refused;
};
/* The first row has three bits set, so it records "GetUserNameA pcbBuffer 0", then "... 10", then
   the function table's address, and makes three calls; rows whose argument is only read leave out
   READONLY. */
static const struct pointer_case cases_table[] = {
    {"GetUserNameA", "pcbBuffer", user_name_size, NUL | NOWHERE | READONLY, WIN_FALSE},
    {"GetUserNameA", "lpBuffer", user_name_buffer, NUL | NOWHERE | READONLY, WIN_FALSE},
    {"GetUserNameA", "lpBuffer", user_name_overrun, GUEST, WIN_FALSE},
    {"DirectPlayCreate", "lplpDP", play_create, NUL | NOWHERE | READONLY, E_INVALIDARG},
    {"RegisterClassA", "lpWndClass", register_class, NUL | NOWHERE | READONLY, 0},
    {"ddSurface_25_Lock", "lpDDSurfaceDesc", surface_lock, NUL | NOWHERE | READONLY, DDERR_INVALIDPARAMS},
    {"IDirectDraw_5_CreatePalette", "lpColorTable", palette_table, NUL | NOWHERE, DDERR_INVALIDPARAMS},
    {"IDirectDraw_5_CreatePalette", "lplpDDPalette", palette_out, NUL | NOWHERE | READONLY, DDERR_INVALIDPARAMS},
    {"ddPalette_6_SetEntries", "lpEntries", set_entries, NUL | NOWHERE, DDERR_INVALIDPARAMS},
    {"ddSurface_12_GetAttachedSurface", "lpDDSCaps", attached_caps, NUL | NOWHERE, DDERR_INVALIDPARAMS},
    {"ddSurface_12_GetAttachedSurface", "lplpDDAttachedSurface", attached_out, NUL | NOWHERE | READONLY,
     DDERR_INVALIDPARAMS},
    {"ddSurface_22_GetSurfaceDesc", "lpDDSurfaceDesc", surface_desc, NUL | NOWHERE | READONLY, DDERR_INVALIDPARAMS},
    {"IDirectSoundBuffer_Lock", "ppvAudioPtr1", sound_lock_ptr1, NUL | NOWHERE | READONLY, DSERR_INVALIDPARAM},
    {"IDirectSoundBuffer_Lock", "pdwAudioBytes1", sound_lock_bytes1, NUL | NOWHERE | READONLY, DSERR_INVALIDPARAM},
    {"IDirectSoundBuffer_Lock", "ppvAudioPtr2", sound_lock_ptr2, NOWHERE | READONLY, DSERR_INVALIDPARAM},
    {"IDirectSoundBuffer_Lock", "pdwAudioBytes2", sound_lock_bytes2, NOWHERE | READONLY, DSERR_INVALIDPARAM},
    {"IDirectSoundBuffer_Unlock", "pvAudioPtr1", sound_unlock, NUL | NOWHERE | READONLY | GUEST, DSERR_INVALIDPARAM},
    {"DirectSoundCreate", "ppDS", sound_create, NUL | NOWHERE | READONLY, DSERR_INVALIDPARAM},
    {"IDirectInputDeviceA_GetDeviceState", "lpvData", device_state, NUL | NOWHERE | READONLY, DIERR_INVALIDPARAM},
    {"DirectInputCreateA", "lplpDirectInput", input_create, NUL | NOWHERE | READONLY, DIERR_INVALIDPARAM},
};

/* Takes a single flag; any other value, GUEST included, gives small. */
static void* pointer_of(int kind) {
    if (kind == NUL) return NULL;
    if (kind == NOWHERE) return FOREIGN;
    if (kind == READONLY) return readonly;
    return small;
}

/* The Unlock of 65 bytes is checked by its result alone; only the repeated Unlock of the same
   block is recorded as a refusal. */
static void unlock_twice_or_too_much(void) {
    void* block = NULL;
    DWORD bytes = 0;
    ok(IDirectSoundBuffer_Lock(sound, 0, 64, &block, &bytes, NULL, NULL, 0) == DS_OK, "Lock");
    HRESULT hr = IDirectSoundBuffer_Unlock(sound, block, 65, NULL, 0);
    ok(hr == DSERR_INVALIDPARAM, "Unlock of more than was locked: hr %#x", hr);
    ok(IDirectSoundBuffer_Unlock(sound, block, 64, NULL, 0) == DS_OK, "Unlock");
    expect_refusal("IDirectSoundBuffer_Unlock", "pvAudioPtr1", block);
    hr = IDirectSoundBuffer_Unlock(sound, block, 64, NULL, 0);
    ok(hr == DSERR_INVALIDPARAM, "second Unlock of a block: hr %#x", hr);
}

static void display_modes_that_do_not_fit(void) {
    static const DWORD too_large[][3] = {{1280, 1024, 16}, {1600, 1200, 16}, {1280, 1024, 8}, {1024, 1024, 32},
                                         {0xFFFFFFFF, 0xFFFFFFFF, 16}, {2048, 2048, 8}};
    /* The count of 6 is the number of rows in too_large. */
    for (int i = 0; i < 6; i++) {
        HRESULT hr = IDirectDraw_SetDisplayMode(dd, too_large[i][0], too_large[i][1], too_large[i][2]);
        ok(hr == DDERR_INVALIDMODE, "SetDisplayMode %ux%ux%u: hr %#x", too_large[i][0], too_large[i][1],
           too_large[i][2], hr);
    }
    /* After all the refused modes, this mode is still accepted. */
    ok(IDirectDraw_SetDisplayMode(dd, 1024, 768, 32) == DD_OK, "the largest listed mode");
}

/* After the refusals everything still works. */
static void still_working(void) {
    char name[16];
    DWORD n = sizeof name;
    /* The platform's TRUE has all bits set, so the result is compared with 0xFFFFFFFF, not 1. */
    ok(GetUserNameA(name, &n) == (BOOL)0xFFFFFFFF && strcmp(name, "Quenby") == 0, "GetUserNameA");
    DDSURFACEDESC desc;
    /* Lock needs dwSize set, so the description is zeroed and sized first. */
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    ok(IDirectDrawSurface_Lock(back, NULL, &desc, DDLOCK_WAIT, NULL) == DD_OK, "Lock");
    ok(IDirectDrawSurface_Unlock(back, NULL) == DD_OK, "Unlock");
    BYTE keys[256];
    ok(IDirectInputDevice_GetDeviceState(keyboard, sizeof keys, keys) == DI_OK, "GetDeviceState");
    void* block = NULL;
    DWORD bytes = 0;
    ok(IDirectSoundBuffer_Lock(sound, 0, 64, &block, &bytes, NULL, NULL, 0) == DS_OK, "sound Lock");
    /* Unlocks exactly the byte count Lock reported. */
    ok(IDirectSoundBuffer_Unlock(sound, block, bytes, NULL, 0) == DS_OK, "sound Unlock");
    /* The sound object is released last, after its buffer's final use. */
    IDirectSound_Release(ds);
}

static void refusals(void) {
    /* The file must be open before the loop, because every case writes its line through
       refusals_file. */
    refusals_file = CreateFileA("Refused.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ok(refusals_file != INVALID_HANDLE_VALUE, "CreateFileA Refused.txt");
    set_up();
    for (unsigned c = 0; c < sizeof cases_table / sizeof cases_table[0]; c++) {
        const struct pointer_case* pc = &cases_table[c];
        /* kind takes the values 1, 2, 4 and 8; at 16 it passes GUEST and the loop ends. */
        for (int kind = NUL; kind <= GUEST; kind <<= 1) {
            if (!(pc->pointers & kind)) continue;
            /* The line is written before the call, so it is in the file when the platform warns. */
            expect_refusal(pc->entry, pc->argument, pointer_of(kind));
            LONG got = pc->call(pointer_of(kind));
            ok(got == pc->refused, "%s %s with %p: %#x, not %#x", pc->entry, pc->argument, pointer_of(kind), got,
               pc->refused);
        }
    }
    /* This case is made outside the table so that GetLastError can be read right after the refused
       call. */
    expect_refusal("GetUserNameA", "pcbBuffer", NULL);
    GetUserNameA(small, NULL);
    ok(GetLastError() == ERROR_INVALID_PARAMETER, "GetLastError after a refused GetUserNameA: %u", GetLastError());
    unlock_twice_or_too_much();
    display_modes_that_do_not_fit();
    /* still_working releases the DirectSound object, so no sound call may follow it. */
    still_working();
    CloseHandle(refusals_file);
    guest_finish();
}

static void local_time_null(void) { GetLocalTime(NULL); }
static void local_time_foreign(void) { GetLocalTime(FOREIGN); }
static void local_time_readonly(void) {
    /* The pointer taken from the object is its read-only function table, used here as
       GetLocalTime's output. */
    DirectSoundCreate(NULL, &ds, NULL);
    GetLocalTime(*(void**)ds);
}

/* Pairs each function with its own name as a string, which is how a case is chosen by name. */
#define CASE(name) {#name, name}
static const struct guest_case cases[] = {
    CASE(refusals), CASE(local_time_null), CASE(local_time_foreign), CASE(local_time_readonly),
};

int _start(void) {
    run_named_case(cases, sizeof cases / sizeof cases[0]);
    return 0;
}
