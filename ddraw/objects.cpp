// Function tables of the DirectDraw objects, the stubs of their unimplemented slots, and object
// creation.
#include "ddraw/objects.h"

#include <stdlib.h>

#include <vector>

#include "ddraw/ddraw.h"
#include "win32/trace.h"
#include "wow64/arena.h"

void* DDRAW_FUNCS[23];
void* IDIRECTDRAW2_FUNCS[33];
void* DDSURFACE_FUNCS[39];
void* DDPALETTE_FUNCS[7];
void* DDCLIPPER_FUNCS[9];
void* DDSPECIAL_FUNCS[36];

DDRAW_INTERFACES OFFERED;

void OFFER_INTERFACES(const DDRAW_INTERFACES& interfaces) {
    OFFERED = interfaces;
}

void* NEW_OBJECT(size_t size, void** table, uint32_t type) {
    DDHEADER* object = static_cast<DDHEADER*>(arena::ALLOC(size));
    if (!object) FATAL_STOPF("Out of memory creating an object of %u bytes", static_cast<unsigned>(size));
    object->funcs.address = GUEST_TABLE(table);
    object->type = type;
    return object;
}

void FREE_OBJECT(void* object) {
    arena::FREE(object);
}

// An unimplemented method: the program ends at once, silently, with exit status 1. Output
// already written is flushed by the normal exit.
[[noreturn]] static void end_unimplemented() {
    exit(1);
}

extern "C" {
GUESTCALL void IDirectDrawPrototype() { end_unimplemented(); }
GUESTCALL void iDirectDraw2Prototype() { end_unimplemented(); }
GUESTCALL void ddSurfacePrototype() { end_unimplemented(); }
GUESTCALL void ddClipperPrototype() { end_unimplemented(); }
GUESTCALL void ddSpecialPrototype() { end_unimplemented(); }
}

void FILL_TABLE(void** table, size_t slots, const GUESTENTRY& stub, const METHODSLOT* methods, size_t count) {
    std::vector<GUESTENTRY> entries(slots, stub);
    for (size_t i = 0; i < count; i++) entries[methods[i].slot] = methods[i].method;
    for (size_t i = 0; i < slots; i++) table[i] = entries[i].host;
    REMEMBER_TABLE(table, entries.data(), slots);
}

// IDirectDraw; every other slot (AddRef, DuplicateSurface, EnumSurfaces, GetFourCCCodes,
// GetGDISurface, GetMonitorFrequency, GetScanLine, GetVerticalBlankStatus, Initialize,
// WaitForVerticalBlank) holds the stub.
static const METHODSLOT DDRAW_METHODS[] = {
    METHOD(0, IDirectDraw_0_QueryInterface),
    METHOD(2, IDirectDraw_2_Release),
    METHOD(3, IDirectDraw_3_Compact),
    METHOD(4, IDirectDraw_4_CreateClipper),
    METHOD(5, IDirectDraw_5_CreatePalette),
    METHOD(6, IDirectDraw_6_CreateSurface),
    METHOD(8, IDirectDraw_8_EnumDisplayModes),
    METHOD(10, IDirectDraw_10_FlipToGDISurface),
    METHOD(11, IDirectDraw_11_GetCaps),
    METHOD(12, IDirectDraw_12_GetDisplayMode),
    METHOD(19, IDirectDraw_19_RestoreDisplayMode),
    METHOD(20, IDirectDraw_20_SetCooperativeLevel),
    METHOD(21, IDirectDraw_21_SetDisplayMode),
};

// IDirectDraw2: only Release and GetAvailableVidMem; QueryInterface and the IDirectDraw
// methods included, every other slot holds the stub.
static const METHODSLOT IDIRECTDRAW2_METHODS[] = {
    METHOD(2, iDirectDraw2_2_Release),
    METHOD(23, iDirectDraw2_23_GetAvailableVidMem),
};

// IDirectDrawSurface2; the stubs are AddRef, AddAttachedSurface, AddOverlayDirtyRect,
// BltBatch, DeleteAttachedSurface, EnumAttachedSurfaces, EnumOverlayZOrders, GetCaps,
// GetClipper, GetColorKey, GetFlipStatus, GetOverlayPosition, GetPalette, Initialize,
// SetOverlayPosition, UpdateOverlay, UpdateOverlayDisplay, UpdateOverlayZOrder, GetDDInterface.
static const METHODSLOT DDSURFACE_METHODS[] = {
    METHOD(0, ddSurface_0_QueryInterface),
    METHOD(2, ddSurface_2_Release),
    METHOD(5, ddSurface_5_Blt),
    METHOD(7, ddSurface_7_BltFast),
    METHOD(11, ddSurface_11_Flip),
    METHOD(12, ddSurface_12_GetAttachedSurface),
    METHOD(13, ddSurface_13_GetBltStatus),
    METHOD(17, ddSurface_17_GetDC),
    METHOD(21, ddSurface_21_GetPixelFormat),
    METHOD(22, ddSurface_22_GetSurfaceDesc),
    METHOD(24, ddSurface_24_IsLost),
    METHOD(25, ddSurface_25_Lock),
    METHOD(26, ddSurface_26_ReleaseDC),
    METHOD(27, ddSurface_27_Restore),
    METHOD(28, ddSurface_28_SetClipper),
    METHOD(29, ddSurface_29_SetColorKey),
    METHOD(31, ddSurface_31_SetPalette),
    METHOD(32, ddSurface_32_Unlock),
    METHOD(37, ddSurface_37_PageLock),
    METHOD(38, ddSurface_38_PageUnlock),
};

// IDirectDrawPalette: QueryInterface, AddRef, GetCaps, GetEntries and Initialize are stubs.
static const METHODSLOT DDPALETTE_METHODS[] = {
    METHOD(2, ddPalette_2_Release),
    METHOD(6, ddPalette_6_SetEntries),
};

// IDirectDrawClipper: QueryInterface, AddRef, GetClipList, GetHWnd, Initialize,
// IsClipListChanged and SetClipList are stubs.
static const METHODSLOT DDCLIPPER_METHODS[] = {
    METHOD(2, ddClipper_2_Release),
    METHOD(8, ddClipper_8_SetHWnd),
};

void FILL_DDRAW_FUNCS() { FILL_TABLE_OF(DDRAW_FUNCS, GUEST_ENTRY(IDirectDrawPrototype), DDRAW_METHODS); }
void FILL_IDIRECTDRAW2_FUNCS() { FILL_TABLE_OF(IDIRECTDRAW2_FUNCS, GUEST_ENTRY(iDirectDraw2Prototype), IDIRECTDRAW2_METHODS); }
void SURFACEFUNCS(void** table) {
    FILL_TABLE(table, sizeof DDSURFACE_FUNCS / sizeof DDSURFACE_FUNCS[0], GUEST_ENTRY(ddSurfacePrototype),
               DDSURFACE_METHODS, sizeof DDSURFACE_METHODS / sizeof DDSURFACE_METHODS[0]);
}
// Palettes share the clipper's stub.
void FILL_DDPALETTE_FUNCS() { FILL_TABLE_OF(DDPALETTE_FUNCS, GUEST_ENTRY(ddClipperPrototype), DDPALETTE_METHODS); }
void FILL_DDCLIPPER_FUNCS() { FILL_TABLE_OF(DDCLIPPER_FUNCS, GUEST_ENTRY(ddClipperPrototype), DDCLIPPER_METHODS); }
void FILL_DDSPECIAL_FUNCS() {
    FILL_TABLE(DDSPECIAL_FUNCS, sizeof DDSPECIAL_FUNCS / sizeof DDSPECIAL_FUNCS[0], GUEST_ENTRY(ddSpecialPrototype),
               nullptr, 0);
}
