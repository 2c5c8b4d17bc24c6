/* What the DirectDraw test guests share beyond the toolkit's set-up (setup.h: the window,
 * DirectDraw in a display mode with its primary surface and back buffer, files for the test):
 * locking a surface for painting, and the keyboard. */
#ifndef FRAME_GUEST_H
#define FRAME_GUEST_H

#define COBJMACROS
#define INITGUID
#define DIRECTINPUT_VERSION 0x0500
#include <windows.h>
#include <ddraw.h>
#include <d3d.h>
#include <dinput.h>

#include "setup.h"

/* Locks a surface for the painter; returns its pixels and pitch. */
static inline unsigned char* lock_surface(LPDIRECTDRAWSURFACE surface, LONG* pitch) {
    DDSURFACEDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    if (IDirectDrawSurface_Lock(surface, NULL, &desc, DDLOCK_WAIT, NULL) != DD_OK) return NULL;
    *pitch = desc.lPitch;
    return desc.lpSurface;
}

/* The standard keyboard format: a DIDATAFORMAT of 256 bytes of keys. */
static inline LPDIRECTINPUTDEVICEA open_keyboard(HWND hwnd) {
    static DIDATAFORMAT format = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 256, 0, NULL};
    LPDIRECTINPUTA di = NULL;
    LPDIRECTINPUTDEVICEA keyboard = NULL;
    ok(DirectInputCreateA(NULL, DIRECTINPUT_VERSION, &di, NULL) == DI_OK, "DirectInputCreateA");
    ok(IDirectInput_CreateDevice(di, &GUID_SysKeyboard, &keyboard, NULL) == DI_OK, "keyboard");
    ok(IDirectInputDevice_SetDataFormat(keyboard, &format) == DI_OK, "SetDataFormat");
    ok(IDirectInputDevice_SetCooperativeLevel(keyboard, hwnd, DISCL_FOREGROUND | DISCL_NONEXCLUSIVE) == DI_OK,
       "keyboard SetCooperativeLevel");
    ok(IDirectInputDevice_Acquire(keyboard) == DI_OK, "Acquire");
    return keyboard;
}

/* The keys held: a text of their codes, "" for none. */
static inline void held_keys(const BYTE keys[256], char* out, size_t size) {
    size_t len = 0;
    out[0] = 0;
    for (int i = 0; i < 256; i++)
        if (keys[i]) len += guest_format(out + len, size - len, "%02x=%02x ", i, keys[i]);
}

#endif
