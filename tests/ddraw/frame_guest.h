/* What the DirectDraw test guests share: the window, DirectDraw in a display mode with its
 * primary surface and back buffer, the keyboard, and files that tell the test where the
 * guest has got to. */
#ifndef FRAME_GUEST_H
#define FRAME_GUEST_H

#define COBJMACROS
#define INITGUID
#define DIRECTINPUT_VERSION 0x0500
#include <windows.h>
#include <ddraw.h>
#include <d3d.h>
#include <dinput.h>

#include "guest.h"

static inline LRESULT WINAPI window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    (void)hwnd, (void)message, (void)wparam, (void)lparam;
    return 0;
}

static inline HWND open_window(void) {
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = window_procedure;
    wc.lpszClassName = "QX-TLN V4";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "QX-TLN V4", "Vantor Cup", WS_POPUP, 0, 0, 800, 600, NULL, NULL, NULL, NULL);
}

/* Writes a small file in the working directory: the test waits for it. */
static inline void write_file(const char* name, const char* text) {
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD written = 0;
    WriteFile(file, text, strlen(text), &written, NULL);
    CloseHandle(file);
}

struct frame_setup {
    HWND hwnd;
    LPDIRECTDRAW dd;
    LPDIRECTDRAWSURFACE front;
    LPDIRECTDRAWSURFACE back;
};

static inline struct frame_setup open_frame(DWORD width, DWORD height, DWORD bpp) {
    struct frame_setup s;
    memset(&s, 0, sizeof s);
    s.hwnd = open_window();
    ok(DirectDrawCreate(NULL, &s.dd, NULL) == DD_OK, "DirectDrawCreate");
    ok(IDirectDraw_SetCooperativeLevel(s.dd, s.hwnd, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN) == DD_OK, "coop");
    ok(IDirectDraw_SetDisplayMode(s.dd, width, height, bpp) == DD_OK, "SetDisplayMode");
    DDSURFACEDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    desc.dwBackBufferCount = 1;
    ok(IDirectDraw_CreateSurface(s.dd, &desc, &s.front, NULL) == DD_OK, "primary");
    DDSCAPS caps;
    caps.dwCaps = DDSCAPS_BACKBUFFER;
    ok(IDirectDrawSurface_GetAttachedSurface(s.front, &caps, &s.back) == DD_OK, "back buffer");
    return s;
}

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
