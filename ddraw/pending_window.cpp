// Temporary: the DirectDraw methods that need the render ring and the window layer, until
// those exist on this branch.
#include "win32/trace.h"
#include "win32/types.h"

#define PENDING_METHOD(name) \
    extern "C" GUESTCALL __attribute__((weak)) void name() { FATAL_STOP(#name "() is not implemented yet"); }
PENDING_METHOD(IDirectDraw_6_CreateSurface)
PENDING_METHOD(IDirectDraw_12_GetDisplayMode)
PENDING_METHOD(IDirectDraw_21_SetDisplayMode)
PENDING_METHOD(ddSurface_2_Release)
PENDING_METHOD(ddSurface_5_Blt)
PENDING_METHOD(ddSurface_7_BltFast)
PENDING_METHOD(ddSurface_11_Flip)
PENDING_METHOD(ddSurface_25_Lock)
PENDING_METHOD(ddSurface_32_Unlock)

__attribute__((weak)) HWND G_HXWND;
