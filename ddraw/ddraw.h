// The DirectDraw emulation: the DirectDraw object, surfaces, palettes and clippers, and the
// methods the guest calls through their function tables.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "ddraw/ddtypes.h"
#include "ddraw/objects.h"

struct DDPALETTE;
struct DDCLIPPER;

// A DirectDraw surface. Off-screen surfaces own an image buffer of the window layer; the
// primary surface and the back buffer own nothing and hold a page marker as pixel address,
// which Lock resolves to the frame page it stands for at that moment.
struct DDSURFACE {
    DDHEADER header;
    uint64_t texhash;        // hash of a texture surface's pixels, as last uploaded
    int32_t refcount;        // extra references from QueryInterface
    int32_t texture;         // -1: none; > 0: OpenGL texture name; 0: deleted
    uint32_t width;
    uint32_t height;
    uint32_t bpp;            // 8, 16 or 32
    int32_t pitch;           // bytes from one row to the next
    GUESTPTR<uint8_t> image;   // window-layer image buffer, or null
    GUESTPTR<uint8_t> pixels;  // first pixel, or a page marker
    GUESTPTR<DDPALETTE> palette;
    GUESTPTR<DDCLIPPER> clipper;
    DDSURFACEDESC desc;      // the description given at creation (off-screen surfaces)
    uint8_t primary;         // 1 for the primary surface and the back buffer
    uint8_t locked;
    uint8_t dirty;           // the texture must be uploaded again
    uint8_t binderror;       // binding or uploading the texture failed
};
static_assert(offsetof(DDSURFACE, texhash) == 8, "surface layout");
static_assert(offsetof(DDSURFACE, refcount) == 16, "surface layout");
static_assert(offsetof(DDSURFACE, texture) == 20, "surface layout");
static_assert(offsetof(DDSURFACE, image) == 40, "surface layout");
static_assert(offsetof(DDSURFACE, pixels) == 44, "surface layout");
static_assert(offsetof(DDSURFACE, desc) == 56, "surface layout");
static_assert(offsetof(DDSURFACE, primary) == 164, "surface layout");
static_assert(offsetof(DDSURFACE, binderror) == 167, "surface layout");
static_assert(sizeof(DDSURFACE) == 168, "surface layout");

// Pixel addresses that stand for the two pages of the 2D frame: odd, so never a real
// image's pixel address (image pixels are 16-byte aligned).
uint8_t* const FRONT_PAGE_MARKER = reinterpret_cast<uint8_t*>(0x1);
uint8_t* const BACK_PAGE_MARKER = reinterpret_cast<uint8_t*>(0x3);

extern DDSURFACE& PRIMARYSURFACE;
extern DDSURFACE& BACKBUFFER;

// A palette: its entry count and 256 colours, each blue, green, red and a fourth byte.
struct DDPALETTE {
    DDHEADER header;
    uint32_t count;
    uint8_t entries[256][4];
};
static_assert(offsetof(DDPALETTE, count) == 8, "palette layout");
static_assert(offsetof(DDPALETTE, entries) == 12, "palette layout");

struct DDCLIPPER {
    DDHEADER header;
    GUESTPTR<void> hwnd;
};
static_assert(sizeof(DDCLIPPER) == 12, "clipper layout");

// The one DirectDraw object.
extern DDHEADER& DDOBJ;
extern uint32_t INIT;

// Interfaces of the subsystem above that DirectDraw's QueryInterface hands out, registered by
// Direct3D at start-up (OFFER_INTERFACES): the Direct3D object (IID_IDirect3D, IID_IDirect3D2,
// asked of the DirectDraw object) and a surface's texture object (IID_IDirect3DTexture2,
// asked of a surface). Until then the DirectDraw object answers them as any other known
// identifier, and a surface as an unknown one.
struct DDRAW_INTERFACES {
    void* (*direct3d)();
    void* (*texture)(DDSURFACE* surface);
};
extern DDRAW_INTERFACES OFFERED;
void OFFER_INTERFACES(const DDRAW_INTERFACES& interfaces);

// The sizes and depths of the display modes offered, and the pixel formats of each depth
// (the mode list's flags for 8 bits).
struct MODESIZE {
    DWORD width, height;
};
extern const MODESIZE MODESIZES[8];
struct MODEFORMAT {
    DWORD bpp;
    DDPIXELFORMAT format;
};
extern const MODEFORMAT MODEFORMATS[3];

// Writes the pixel format fields of a surface or screen of bpp bits, all but dwSize: for
// 8 bits only the flags and the bit count, for a depth other than 8, 16 or 32 nothing.
void PIXELFORMAT_FIELDS(DWORD bpp, DDPIXELFORMAT* out);

// Back buffer set-up for a display mode of width x height x bpp: it keeps the size asked
// for and takes the depth and pitch of the frame the mode makes (rows of the width rounded
// up to 8 pixels; 8, 16 or 32 bits).
void SETUPBACKBUFFER(DWORD width, DWORD height, DWORD bpp);

// Whether a display mode's frame, rounded up and at the depth the screen makes of the
// request, fits the two screen pages and the conversion buffer.
bool DISPLAYMODEFITS(DWORD width, DWORD height, DWORD bpp);

extern "C" {
// IDirectDraw
GUESTCALL HRESULT IDirectDraw_0_QueryInterface(DDHEADER* self, const void* riid, GUESTSLOT<void> ppv);
GUESTCALL HRESULT IDirectDraw_2_Release(DDHEADER* self);
GUESTCALL HRESULT IDirectDraw_3_Compact(DDHEADER* self);
GUESTCALL HRESULT IDirectDraw_4_CreateClipper(DDHEADER* self, DWORD dwFlags, GUESTSLOT<DDCLIPPER> lplpDDClipper,
                                              void* pUnkOuter);
GUESTCALL HRESULT IDirectDraw_5_CreatePalette(DDHEADER* self, DWORD dwFlags, const PALETTEENTRY* lpColorTable,
                                              GUESTSLOT<DDPALETTE> lplpDDPalette, void* pUnkOuter);
GUESTCALL HRESULT IDirectDraw_6_CreateSurface(DDHEADER* self, const DDSURFACEDESC* lpDDSurfaceDesc,
                                              GUESTSLOT<DDSURFACE> lplpDDSurface, void* pUnkOuter);
GUESTCALL HRESULT IDirectDraw_8_EnumDisplayModes(DDHEADER* self, DWORD dwFlags, const DDSURFACEDESC* lpDDSurfaceDesc,
                                                 void* lpContext,
                                                 GUESTFUNC<HRESULT(DDSURFACEDESC*, void*)> lpEnumModesCallback);
GUESTCALL HRESULT IDirectDraw_10_FlipToGDISurface(DDHEADER* self);
GUESTCALL HRESULT IDirectDraw_11_GetCaps(DDHEADER* self, DDCAPS_HEAD* lpDDDriverCaps, DDCAPS_HEAD* lpDDHELCaps);
GUESTCALL HRESULT IDirectDraw_12_GetDisplayMode(DDHEADER* self, DDSURFACEDESC* lpDDSurfaceDesc);
GUESTCALL HRESULT IDirectDraw_19_RestoreDisplayMode(DDHEADER* self);
GUESTCALL HRESULT IDirectDraw_20_SetCooperativeLevel(DDHEADER* self, HWND hWnd, DWORD dwFlags);
GUESTCALL HRESULT IDirectDraw_21_SetDisplayMode(DDHEADER* self, DWORD dwWidth, DWORD dwHeight, DWORD dwBPP);

// IDirectDraw2
GUESTCALL HRESULT iDirectDraw2_2_Release(DDHEADER* self);
GUESTCALL HRESULT iDirectDraw2_23_GetAvailableVidMem(DDHEADER* self, DDSCAPS* lpDDSCaps, DWORD* lpdwTotal,
                                                     DWORD* lpdwFree);

// IDirectDrawSurface2
GUESTCALL HRESULT ddSurface_0_QueryInterface(DDSURFACE* self, const void* riid, GUESTSLOT<void> ppv);
GUESTCALL HRESULT ddSurface_2_Release(DDSURFACE* self);
GUESTCALL HRESULT ddSurface_5_Blt(DDSURFACE* self, const RECT* lpDestRect, DDSURFACE* lpDDSrcSurface,
                                  const RECT* lpSrcRect, DWORD dwFlags, void* lpDDBltFx);
GUESTCALL HRESULT ddSurface_7_BltFast(DDSURFACE* self, DWORD dwX, DWORD dwY, DDSURFACE* lpDDSrcSurface,
                                      const RECT* lpSrcRect, DWORD dwTrans);
GUESTCALL HRESULT ddSurface_11_Flip(DDSURFACE* self, DDSURFACE* lpDDSurfaceTargetOverride, DWORD dwFlags);
GUESTCALL HRESULT ddSurface_12_GetAttachedSurface(DDSURFACE* self, const DDSCAPS* lpDDSCaps,
                                                  GUESTSLOT<DDSURFACE> lplpDDAttachedSurface);
GUESTCALL HRESULT ddSurface_13_GetBltStatus(DDSURFACE* self, DWORD dwFlags);
GUESTCALL HRESULT ddSurface_17_GetDC(DDSURFACE* self, GUESTSLOT<void> lphDC);
GUESTCALL HRESULT ddSurface_21_GetPixelFormat(DDSURFACE* self, DDPIXELFORMAT* lpDDPixelFormat);
GUESTCALL HRESULT ddSurface_22_GetSurfaceDesc(DDSURFACE* self, DDSURFACEDESC* lpDDSurfaceDesc);
GUESTCALL HRESULT ddSurface_24_IsLost(DDSURFACE* self);
GUESTCALL HRESULT ddSurface_25_Lock(DDSURFACE* self, const RECT* lpDestRect, DDSURFACEDESC* lpDDSurfaceDesc,
                                    DWORD dwFlags, HANDLE hEvent);
GUESTCALL HRESULT ddSurface_26_ReleaseDC(DDSURFACE* self, void* hDC);
GUESTCALL HRESULT ddSurface_27_Restore(DDSURFACE* self);
GUESTCALL HRESULT ddSurface_28_SetClipper(DDSURFACE* self, DDCLIPPER* lpDDClipper);
GUESTCALL HRESULT ddSurface_29_SetColorKey(DDSURFACE* self, DWORD dwFlags, const DDCOLORKEY* lpDDColorKey);
GUESTCALL HRESULT ddSurface_31_SetPalette(DDSURFACE* self, DDPALETTE* lpDDPalette);
GUESTCALL HRESULT ddSurface_32_Unlock(DDSURFACE* self, const void* lpRect);
GUESTCALL HRESULT ddSurface_37_PageLock(DDSURFACE* self, DWORD dwFlags);
GUESTCALL HRESULT ddSurface_38_PageUnlock(DDSURFACE* self, DWORD dwFlags);

// IDirectDrawPalette
GUESTCALL HRESULT ddPalette_2_Release(DDPALETTE* self);
GUESTCALL HRESULT ddPalette_6_SetEntries(DDPALETTE* self, DWORD dwFlags, DWORD dwStartingEntry, DWORD dwCount,
                                         const PALETTEENTRY* lpEntries);

// IDirectDrawClipper
GUESTCALL HRESULT ddClipper_2_Release(DDCLIPPER* self);
GUESTCALL HRESULT ddClipper_8_SetHWnd(DDCLIPPER* self, DWORD dwFlags, HWND hWnd);
}
