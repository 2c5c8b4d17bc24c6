// Clippers: accepted and remembered, without effect on any blit.
#include <stdlib.h>

#include "ddraw/ddraw.h"

extern "C" {

// The function table is filled on every call, before the new clipper that points at it is made;
// flags and the outer object are ignored.
GUESTCALL HRESULT IDirectDraw_4_CreateClipper(DDHEADER*, DWORD, GUESTSLOT<DDCLIPPER> lplpDDClipper, void*) {
    FILL_DDCLIPPER_FUNCS();
    *lplpDDClipper = static_cast<DDCLIPPER*>(NEW_OBJECT(sizeof(DDCLIPPER), DDCLIPPER_FUNCS, TYPE_DDCLIPPER));
    return DD_OK;
}

GUESTCALL HRESULT ddClipper_8_SetHWnd(DDCLIPPER* self, DWORD, HWND hWnd) {
    // The handle is only stored here.
    self->hwnd = hWnd;
    return DD_OK;
}

GUESTCALL HRESULT ddClipper_2_Release(DDCLIPPER* self) {
    // Freed on the first Release, since no reference count is kept.
    FREE_OBJECT(self);
    return DD_OK;
}

}  // extern "C"
