// DirectDraw surfaces. Off-screen and texture surfaces own an image buffer of the window
// layer (and, for textures, an OpenGL texture); the primary surface and its back buffer stand
// for the two pages of the 2D frame, which exchange places at every present.
#include <stdlib.h>
#include <string.h>

#include "d3d/d3d.h"
#include "ddraw/ddraw.h"

DDSURFACE PRIMARYSURFACE;
DDSURFACE BACKBUFFER;

void PIXELFORMAT_FIELDS(DWORD bpp, DDPIXELFORMAT* out) {
    if (bpp == 8) {
        out->dwFlags = 0x70;
        out->dwRGBBitCount = 8;
        return;
    }
    const DDPIXELFORMAT* format = bpp == 16 ? &MODEFORMATS[1].format : bpp == 32 ? &MODEFORMATS[2].format : nullptr;
    if (!format) return;
    out->dwFlags = format->dwFlags;
    out->dwRGBBitCount = format->dwRGBBitCount;
    out->dwRBitMask = format->dwRBitMask;
    out->dwGBitMask = format->dwGBitMask;
    out->dwBBitMask = format->dwBBitMask;
    out->dwRGBAlphaBitMask = format->dwRGBAlphaBitMask;
}

extern "C" {

GUESTCALL HRESULT ddSurface_0_QueryInterface(DDSURFACE* self, const void* riid, void** ppv) {
    // A null identifier is treated as an unknown one.
    int index = riid ? FINDGUID(riid) : GUIDX_UNKNOWN;
    if (index == GUIDX_IID_IDirectDrawSurface2) {
        *ppv = self;
        self->refcount++;
        return S_OK;
    }
    if (index == GUIDX_IID_IDirect3DTexture2) {
        FILL_D3DTEXTURE2_FUNCS();
        D3DTEXTURE2OBJ* texture =
            static_cast<D3DTEXTURE2OBJ*>(NEW_OBJECT(sizeof(D3DTEXTURE2OBJ), D3DTEXTURE2_FUNCS, TYPE_TEXTURE));
        texture->surface = self;
        *ppv = texture;
        return S_OK;
    }
    return E_NOINTERFACE;
}

GUESTCALL HRESULT ddSurface_12_GetAttachedSurface(DDSURFACE*, const DDSCAPS* lpDDSCaps,
                                                  DDSURFACE** lplpDDAttachedSurface) {
    if (lpDDSCaps->dwCaps & DDSCAPS_BACKBUFFER) *lplpDDAttachedSurface = &BACKBUFFER;
    return DD_OK;
}

GUESTCALL HRESULT ddSurface_13_GetBltStatus(DDSURFACE*, DWORD) {
    return DD_OK;
}

GUESTCALL HRESULT ddSurface_17_GetDC(DDSURFACE*, void**) {
    return DD_OK;
}

GUESTCALL HRESULT ddSurface_21_GetPixelFormat(DDSURFACE* self, DDPIXELFORMAT* lpDDPixelFormat) {
    lpDDPixelFormat->dwSize = sizeof(DDPIXELFORMAT);
    PIXELFORMAT_FIELDS(self->bpp, lpDDPixelFormat);
    return DD_OK;
}

GUESTCALL HRESULT ddSurface_22_GetSurfaceDesc(DDSURFACE* self, DDSURFACEDESC* lpDDSurfaceDesc) {
    lpDDSurfaceDesc->dwSize = sizeof(DDSURFACEDESC);
    lpDDSurfaceDesc->dwFlags = 0x100E;
    lpDDSurfaceDesc->dwHeight = self->height;
    lpDDSurfaceDesc->dwWidth = self->width;
    lpDDSurfaceDesc->lPitch = self->pitch;
    ddSurface_21_GetPixelFormat(self, &lpDDSurfaceDesc->ddpfPixelFormat);
    return DD_OK;
}

GUESTCALL HRESULT ddSurface_24_IsLost(DDSURFACE* self) {
    if (CURRDEVICE && self->binderror) return DDERR_SURFACELOST;
    return DD_OK;
}

GUESTCALL HRESULT ddSurface_26_ReleaseDC(DDSURFACE*, void*) {
    return DD_OK;
}

GUESTCALL HRESULT ddSurface_27_Restore(DDSURFACE*) {
    return DD_OK;
}

GUESTCALL HRESULT ddSurface_28_SetClipper(DDSURFACE* self, DDCLIPPER* lpDDClipper) {
    self->clipper = lpDDClipper;
    return DD_OK;
}

GUESTCALL HRESULT ddSurface_29_SetColorKey(DDSURFACE*, DWORD, const DDCOLORKEY*) {
    return DD_OK;
}

// The palette is shared with the back buffer, so that either page shows through it.
GUESTCALL HRESULT ddSurface_31_SetPalette(DDSURFACE* self, DDPALETTE* lpDDPalette) {
    self->palette = lpDDPalette;
    BACKBUFFER.palette = lpDDPalette;
    return DD_OK;
}

GUESTCALL HRESULT ddSurface_37_PageLock(DDSURFACE*, DWORD) {
    return DD_OK;
}

GUESTCALL HRESULT ddSurface_38_PageUnlock(DDSURFACE*, DWORD) {
    return DD_OK;
}

}  // extern "C"
