/* Set-up the DirectDraw test guests share: the game's window, DirectDraw in the game's
 * exclusive full-screen level, a frame (a display mode with a flipping primary surface and its
 * back buffer), and files that tell the test where the guest has got to. Each step that can
 * fail is checked with ok(). guestcc links tools/guest/setup.c into a guest only when the
 * guest calls one of these, so that other guests import nothing more.
 *
 * Define COBJMACROS (and INITGUID where the guest wants the GUIDs) before including it. */
#ifndef GUEST_SETUP_H
#define GUEST_SETUP_H

#include <windows.h>
#include <ddraw.h>

#include "guest.h"

/* Registers the game's window class "QX-TLN V4" and opens its 800 x 600 popup window
 * "Vantor Cup". */
HWND open_window(void);

/* DirectDrawCreate, then the exclusive full-screen cooperative level for hwnd. */
LPDIRECTDRAW create_directdraw(HWND hwnd);

struct frame_setup {
    HWND hwnd;
    LPDIRECTDRAW dd;
    LPDIRECTDRAWSURFACE front;
    LPDIRECTDRAWSURFACE back;
};

/* The window, DirectDraw, the display mode width x height x bpp, the primary surface with one
 * back buffer and that back buffer. */
struct frame_setup open_frame(DWORD width, DWORD height, DWORD bpp);

/* Writes a small file of text in the working directory: the test waits for it. */
void write_file(const char* name, const char* text);

#endif
