// DirectDraw surfaces. Off-screen and texture surfaces own an image buffer of the window
// layer (and, for textures, an OpenGL texture); the primary surface and its back buffer stand
// for the two pages of the 2D frame, which exchange places at every present.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "Emulated/OpenGL/screen.h"
#include "Emulated/present.h"
#include "Emulated/ring.h"
#include "ddraw/ddraw.h"
#include "win32/guestmem.h"
#include "win32/trace.h"
#include "wow64/arena.h"
#include "window/window.h"

constexpr HRESULT DDERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);

DDSURFACE& PRIMARYSURFACE = arena::NEW_RECORD<DDSURFACE>();
DDSURFACE& BACKBUFFER = arena::NEW_RECORD<DDSURFACE>();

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

static window::Image* image_of(const DDSURFACE* surface) {
    return reinterpret_cast<window::Image*>(surface->image.get());
}

// The depth of an off-screen surface: 15 is stored as 16, 8 and 16 stay, all else is 32.
static uint32_t surface_depth(DWORD requested) {
    if (requested == 15) return 16;
    if (requested == 8 || requested == 16) return requested;
    return 32;
}

// Sets up one of the two surfaces that stand for the frame pages; their other fields
// (palette, clipper, lock state) keep their values.
static void set_page_surface(DDSURFACE* surface, uint32_t width, uint32_t height, uint32_t bpp, int32_t pitch,
                             uint8_t* marker) {
    surface->header.funcs.address = GUEST_TABLE(DDSURFACE_FUNCS);
    surface->header.type = TYPE_DDSURFACE;
    surface->width = width;
    surface->height = height;
    surface->bpp = bpp;
    surface->pitch = pitch;
    surface->primary = 1;
    surface->pixels = marker;
}

void SETUPBACKBUFFER(DWORD width, DWORD height, DWORD bpp) {
    if (!DDSURFACE_FUNCS[0]) SURFACEFUNCS(DDSURFACE_FUNCS);
    if (BACKBUFFER.image) {
        window::image_destroy(image_of(&BACKBUFFER));
        BACKBUFFER.image = nullptr;
    }
    // The frame as the screen command derives it from the request (the depth as the
    // command carries it, in 8 bits).
    const int32_t depth = screen_depth_of(int8_t(bpp & 0xFF));
    const int32_t pitch = round_up_to(int32_t(width), 8) * (depth / 8);
    set_page_surface(&BACKBUFFER, width, height, uint32_t(depth), pitch, BACK_PAGE_MARKER);
}

// The memory a surface's pixel address stands for at this moment: the page markers are
// resolved to the current pages, which every present exchanges.
static uint8_t* resolve_pixels(const DDSURFACE* surface) {
    if (surface->pixels == FRONT_PAGE_MARKER) return OGL::SCRPTR;
    if (surface->pixels == BACK_PAGE_MARKER) return OGL::SCRPTR2;
    return surface->pixels;
}

// Holds RENDERMUTEX for the life of the guard, unless a Direct3D scene is open.
struct BlitLock {
    MUTEX* held;
    BlitLock() : held(OGL::INSCENE ? nullptr : RENDERMUTEX) {
        if (held) LOCKMUTEX(held);
    }
    ~BlitLock() {
        if (held) UNLOCKMUTEX(held);
    }
};

// A corner coordinate clamped to 0..limit - 1.
static LONG clamp_to(LONG value, uint32_t limit) {
    if (value < 0) return 0;
    if (value > LONG(limit) - 1) return LONG(limit) - 1;
    return value;
}

extern "C" {

GUESTCALL HRESULT IDirectDraw_6_CreateSurface(DDHEADER*, const DDSURFACEDESC* lpDDSurfaceDesc,
                                              GUESTSLOT<DDSURFACE> lplpDDSurface, void*) {
    if (!lpDDSurfaceDesc || !lplpDDSurface) return E_INVALIDARG;
    if (!DDSURFACE_FUNCS[0]) SURFACEFUNCS(DDSURFACE_FUNCS);
    const bool has_caps = lpDDSurfaceDesc->dwFlags & DDSD_CAPS;
    const DWORD caps = lpDDSurfaceDesc->ddsCaps.dwCaps;
    if (has_caps && (caps & DDSCAPS_PRIMARYSURFACE)) {
        set_page_surface(&PRIMARYSURFACE, uint32_t(OGL::SCRX), uint32_t(OGL::SCRY), uint32_t(OGL::BPP),
                         OGL::SCRX * (OGL::BPP / 8), FRONT_PAGE_MARKER);
        *lplpDDSurface = &PRIMARYSURFACE;
        return DD_OK;
    }
    const bool wants_texture = has_caps && (caps & (DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY));

    // The image command carries 12 bits of each side: a larger surface would get a smaller
    // image than the guest writes into.
    const DWORD width = lpDDSurfaceDesc->dwWidth, height = lpDDSurfaceDesc->dwHeight;
    if (width > window::IMAGE_MAX_SIDE || height > window::IMAGE_MAX_SIDE) {
        PRINTF_LINE("CreateSurface: a surface of %ux%u is larger than %i pixels a side", unsigned(width),
                    unsigned(height), window::IMAGE_MAX_SIDE);
        *lplpDDSurface = nullptr;
        return DDERR_INVALIDPARAMS;
    }

    DDSURFACE* surface = static_cast<DDSURFACE*>(NEW_OBJECT(sizeof(DDSURFACE), DDSURFACE_FUNCS, TYPE_DDSURFACE));
    *lplpDDSurface = surface;
    surface->width = width;
    surface->height = height;
    surface->bpp = surface_depth(lpDDSurfaceDesc->ddpfPixelFormat.dwRGBBitCount);
    POSTCMD(CMD_IMAGECREATE, RING_ADDRESS(&surface->image),
            pack_imagecreate_p2(surface->width, surface->height, surface->bpp), 0);
    // The image could not be made (a side outside 1..4095, or no memory; the ring has said
    // so): the guest gets an error instead of a surface without pixels.
    if (!surface->image) {
        FREE_OBJECT(surface);
        *lplpDDSurface = nullptr;
        return DDERR_OUTOFMEMORY;
    }
    surface->desc = *lpDDSurfaceDesc;
    surface->pixels = window::image_pixels(image_of(surface));
    surface->pitch = int32_t(image_of(surface)->pitch);
    surface->texture = -1;
    if (wants_texture)
        POSTCMD(CMD_GENTEXTURES, pack_gentextures_p1(surface->width, surface->height),
                RING_ADDRESS(&surface->texture), pack_gentextures_p3(surface->bpp, 1));
    return DD_OK;
}

GUESTCALL HRESULT ddSurface_0_QueryInterface(DDSURFACE* self, const void* riid, GUESTSLOT<void> ppv) {
    // A null identifier is treated as an unknown one.
    int index = riid ? FINDGUID(riid) : GUIDX_UNKNOWN;
    if (index == GUIDX_IID_IDirectDrawSurface2) {
        *ppv = self;
        self->refcount++;
        return S_OK;
    }
    if (index == GUIDX_IID_IDirect3DTexture2 && OFFERED.texture) {
        *ppv = OFFERED.texture(self);
        return S_OK;
    }
    return E_NOINTERFACE;
}

// The first Release destroys the image and the texture whatever the reference count; the
// count only keeps the record alive. The primary surface and the back buffer stay.
GUESTCALL HRESULT ddSurface_2_Release(DDSURFACE* self) {
    if (self->image) {
        window::image_destroy(image_of(self));
        self->image = nullptr;
        self->pixels = nullptr;  // a later Lock is refused rather than given freed memory
    }
    if (self->primary) return DD_OK;
    if (self->texture > 0) {
        POSTCMD(CMD_DELETETEXTURES, 1, RING_ADDRESS(&self->texture));
        if (OGL::LASTBIND == uint32_t(self->texture)) OGL::LASTBIND = 0;
        self->texture = 0;
    }
    if (self->refcount == 0)
        FREE_OBJECT(self);
    else
        self->refcount--;
    return DD_OK;
}

// Copies pixels unchanged from the source's image to lpDestRect's top left corner. Both
// corners of the source rectangle are included; nothing is stretched, filled or keyed,
// and nothing is drawn into the frame pages.
GUESTCALL HRESULT ddSurface_5_Blt(DDSURFACE* self, const RECT* lpDestRect, DDSURFACE* lpDDSrcSurface,
                                  const RECT* lpSrcRect, DWORD, void*) {
    BlitLock lock;
    if (self->primary || !lpDDSrcSurface) return DD_OK;
    if (self->texture > 0) self->dirty = 1;
    if (!lpDDSrcSurface->image || !self->image) return DD_OK;
    const uint32_t width = lpDDSrcSurface->width, height = lpDDSrcSurface->height;
    LONG left = 0, top = 0, right = LONG(width) - 1, bottom = LONG(height) - 1;
    if (lpSrcRect) {
        left = clamp_to(lpSrcRect->left < lpSrcRect->right ? lpSrcRect->left : lpSrcRect->right, width);
        right = clamp_to(lpSrcRect->left < lpSrcRect->right ? lpSrcRect->right : lpSrcRect->left, width);
        top = clamp_to(lpSrcRect->top < lpSrcRect->bottom ? lpSrcRect->top : lpSrcRect->bottom, height);
        bottom = clamp_to(lpSrcRect->top < lpSrcRect->bottom ? lpSrcRect->bottom : lpSrcRect->top, height);
    }
    const int dx = lpDestRect ? lpDestRect->left : 0, dy = lpDestRect ? lpDestRect->top : 0;
    window::image_copy(image_of(self), dx, dy, image_of(lpDDSrcSurface), left, top, right - left + 1,
                       bottom - top + 1);
    return DD_OK;
}

// Copies the whole source image to (dwX, dwY) of the work page, the window layer's page 0,
// which holds the frame as the mode lays it out: rows of OGL::SCRX pixels of the frame's
// depth. The copy is clipped to the frame; a source of another depth copies nothing.
GUESTCALL HRESULT ddSurface_7_BltFast(DDSURFACE* self, DWORD dwX, DWORD dwY, DDSURFACE* lpDDSrcSurface,
                                      const RECT*, DWORD) {
    DDSURFACE* source = lpDDSrcSurface ? lpDDSrcSurface : self;
    window::Image* page = window::page_image(0);
    if (!source->image || !page) return DD_OK;
    const window::Image* image = image_of(source);
    const uint32_t bytes_per_pixel = uint32_t(OGL::BPP) / 8;
    if (image->bytes_per_pixel != bytes_per_pixel) return DD_OK;
    const uint64_t frame_width = uint32_t(OGL::SCRX), frame_height = uint32_t(OGL::SCRY);
    if (dwX >= frame_width || dwY >= frame_height) return DD_OK;
    const uint64_t width = image->width < frame_width - dwX ? image->width : frame_width - dwX;
    const uint64_t height = image->height < frame_height - dwY ? image->height : frame_height - dwY;
    const size_t frame_pitch = size_t(frame_width) * bytes_per_pixel;
    uint8_t* to = window::image_pixels(page) + size_t(dwY) * frame_pitch + size_t(dwX) * bytes_per_pixel;
    const uint8_t* from = window::image_pixels(image);
    for (uint64_t row = 0; row < height; row++)
        memcpy(to + row * frame_pitch, from + row * image->pitch, size_t(width) * bytes_per_pixel);
    return DD_OK;
}

GUESTCALL HRESULT ddSurface_11_Flip(DDSURFACE*, DDSURFACE*, DWORD) {
    HXgfx_Update(0);
    return DD_OK;
}

GUESTCALL HRESULT ddSurface_12_GetAttachedSurface(DDSURFACE*, const DDSCAPS* lpDDSCaps,
                                                  GUESTSLOT<DDSURFACE> lplpDDAttachedSurface) {
    CHECK_READABLE(lpDDSCaps, DDERR_INVALIDPARAMS);
    CHECK_WRITABLE(lplpDDAttachedSurface, DDERR_INVALIDPARAMS);
    if (lpDDSCaps->dwCaps & DDSCAPS_BACKBUFFER) *lplpDDAttachedSurface = &BACKBUFFER;
    return DD_OK;
}

GUESTCALL HRESULT ddSurface_13_GetBltStatus(DDSURFACE*, DWORD) {
    return DD_OK;
}

GUESTCALL HRESULT ddSurface_17_GetDC(DDSURFACE*, GUESTSLOT<void>) {
    return DD_OK;
}

GUESTCALL HRESULT ddSurface_21_GetPixelFormat(DDSURFACE* self, DDPIXELFORMAT* lpDDPixelFormat) {
    lpDDPixelFormat->dwSize = sizeof(DDPIXELFORMAT);
    PIXELFORMAT_FIELDS(self->bpp, lpDDPixelFormat);
    return DD_OK;
}

GUESTCALL HRESULT ddSurface_22_GetSurfaceDesc(DDSURFACE* self, DDSURFACEDESC* lpDDSurfaceDesc) {
    CHECK_WRITABLE(lpDDSurfaceDesc, DDERR_INVALIDPARAMS);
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

// The whole surface is always locked; the pixel address is the current page for the
// primary surface and the back buffer.
GUESTCALL HRESULT ddSurface_25_Lock(DDSURFACE* self, const RECT*, DDSURFACEDESC* lpDDSurfaceDesc, DWORD, HANDLE) {
    CHECK_WRITABLE(lpDDSurfaceDesc, DDERR_INVALIDPARAMS);
    if (lpDDSurfaceDesc->dwSize == 0) return E_INVALIDARG;
    if (self->locked) return DDERR_SURFACEBUSY;
    // No pixels: a surface released while referenced, or the back buffer before any mode.
    if (!self->pixels) return DDERR_SURFACELOST;
    self->locked = 1;
    lpDDSurfaceDesc->dwFlags = 0x80E;
    lpDDSurfaceDesc->dwWidth = self->width;
    lpDDSurfaceDesc->dwHeight = self->height;
    lpDDSurfaceDesc->lPitch = self->pitch;
    lpDDSurfaceDesc->lpSurface = resolve_pixels(self);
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

// Unlocking an 8-bit primary surface presents the frame (in 2D operation) with the
// palette's colours. The back buffer takes the palette too but presents nothing: its
// frame is shown by the Flip that follows. Other surfaces only note that a texture has
// changed.
GUESTCALL HRESULT ddSurface_32_Unlock(DDSURFACE* self, const void*) {
    if (!self->locked) return DDERR_NOTLOCKED;
    self->locked = 0;
    if (self->texture > 0) self->dirty = 1;
    if (!self->primary || self->bpp != 8) return DD_OK;
    if (self->palette) {
        for (int i = 0; i < 256; i++) {
            const uint8_t* bgr = self->palette->entries[i];
            OGL::LPAL[i] = 0xFF000000u | uint32_t(bgr[2]) << 16 | uint32_t(bgr[1]) << 8 | bgr[0];
        }
    }
    if (self == &PRIMARYSURFACE && !CURRDEVICE) HXgfx_Update(1);
    return DD_OK;
}

GUESTCALL HRESULT ddSurface_37_PageLock(DDSURFACE*, DWORD) {
    return DD_OK;
}

GUESTCALL HRESULT ddSurface_38_PageUnlock(DDSURFACE*, DWORD) {
    return DD_OK;
}

}  // extern "C"
