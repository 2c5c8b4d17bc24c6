// The DirectDraw records the guest passes in and reads back, laid out as the DirectX 5
// headers lay them out, and the DirectDraw result codes.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "win32/com.h"

// DDERR_INVALIDPARAMS equals E_INVALIDARG, so the methods that return E_INVALIDARG directly (a
// null CreateSurface argument, a Lock record whose dwSize is 0) give the guest the same code as an
// invalid-parameter check.
constexpr HRESULT DD_OK = 0;
constexpr HRESULT DDERR_INVALIDPARAMS = E_INVALIDARG;
constexpr HRESULT DDERR_INVALIDOBJECT = static_cast<HRESULT>(0x88760082);
constexpr HRESULT DDERR_INVALIDCAPS = static_cast<HRESULT>(0x88760064);
constexpr HRESULT DDERR_SURFACEBUSY = static_cast<HRESULT>(0x887601AE);
constexpr HRESULT DDERR_NOTLOCKED = static_cast<HRESULT>(0x88760248);
constexpr HRESULT DDERR_SURFACELOST = static_cast<HRESULT>(0x887601C2);
constexpr HRESULT DDERR_INVALIDMODE = static_cast<HRESULT>(0x88760078);

// Flags the platform reads or writes.
constexpr DWORD DDSD_CAPS = 0x1;
// CreateSurface tests these caps only when DDSD_CAPS is set in dwFlags; TEXTURE or VIDEOMEMORY,
// either one, also asks for an OpenGL texture.
constexpr DWORD DDSCAPS_BACKBUFFER = 0x4;
constexpr DWORD DDSCAPS_PRIMARYSURFACE = 0x200;
constexpr DWORD DDSCAPS_TEXTURE = 0x1000;
constexpr DWORD DDSCAPS_VIDEOMEMORY = 0x4000;
// Palette sizes: 4BIT alone gives 16 entries, 4BIT with 8BIT gives 256 (flags 0x5), 2BIT gives 4,
// 1BIT gives 2, and no size flag gives an empty palette.
constexpr DWORD DDPCAPS_4BIT = 0x1;
constexpr DWORD DDPCAPS_8BIT = 0x4;
constexpr DWORD DDPCAPS_1BIT = 0x100;
constexpr DWORD DDPCAPS_2BIT = 0x200;
constexpr HRESULT DDENUMRET_CANCEL = 0;

// Blt orders each pair of edges before clamping them and copies both corners inclusively, so
// {10,0,5,3} copies columns 5 to 10, six pixels wide.
struct RECT {
    LONG left, top, right, bottom;
};
static_assert(sizeof(RECT) == 16, "RECT is 16 bytes");

struct DDCOLORKEY {
    DWORD dwColorSpaceLowValue;
    DWORD dwColorSpaceHighValue;
};
static_assert(sizeof(DDCOLORKEY) == 8, "DDCOLORKEY is 8 bytes");

struct DDSCAPS {
    DWORD dwCaps;
};
static_assert(sizeof(DDSCAPS) == 4, "DDSCAPS is 4 bytes");

// PIXELFORMAT_FIELDS writes dwFlags, the bit count and the masks, but never dwFourCC; at 8 bits it
// writes only dwFlags and the count, and at depths other than 8, 16 and 32 it writes nothing.
struct DDPIXELFORMAT {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwFourCC;
    DWORD dwRGBBitCount;
    DWORD dwRBitMask;
    DWORD dwGBitMask;
    DWORD dwBBitMask;
    DWORD dwRGBAlphaBitMask;
};
static_assert(sizeof(DDPIXELFORMAT) == 32, "DDPIXELFORMAT is 32 bytes");
static_assert(offsetof(DDPIXELFORMAT, dwRGBBitCount) == 12, "DDPIXELFORMAT layout");
static_assert(offsetof(DDPIXELFORMAT, dwRGBAlphaBitMask) == 28, "DDPIXELFORMAT layout");

// CreateSurface copies the whole record into the surface, while Lock only requires a nonzero
// dwSize and fills in the size, pitch and pixel address.
struct DDSURFACEDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    LONG lPitch;  // shares its place with dwLinearSize
    DWORD dwBackBufferCount;
    DWORD dwRefreshRate;  // shares its place with dwMipMapCount and dwZBufferBitDepth
    DWORD dwAlphaBitDepth;
    DWORD dwReserved;
    // The pointer is a 32-bit guest address, which keeps lpSurface at offset 36 and the record at
    // 108 bytes.
    GUESTPTR<void> lpSurface;
    DDCOLORKEY ddckCKDestOverlay;
    DDCOLORKEY ddckCKDestBlt;
    DDCOLORKEY ddckCKSrcOverlay;
    DDCOLORKEY ddckCKSrcBlt;
    DDPIXELFORMAT ddpfPixelFormat;
    DDSCAPS ddsCaps;
};
static_assert(sizeof(DDSURFACEDESC) == 108, "DDSURFACEDESC is 108 bytes");
static_assert(offsetof(DDSURFACEDESC, lPitch) == 16, "DDSURFACEDESC layout");
static_assert(offsetof(DDSURFACEDESC, dwRefreshRate) == 24, "DDSURFACEDESC layout");
static_assert(offsetof(DDSURFACEDESC, lpSurface) == 36, "DDSURFACEDESC layout");
static_assert(offsetof(DDSURFACEDESC, ddpfPixelFormat) == 72, "DDSURFACEDESC layout");
static_assert(offsetof(DDSURFACEDESC, ddsCaps) == 104, "DDSURFACEDESC layout");

// The leading part of DDCAPS, up to the last field the platform writes. Every DirectX
// version's DDCAPS begins this way; the rest of the guest's record is left alone.
struct DDCAPS_HEAD {
    DWORD dwSize;
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCKeyCaps;
    DWORD dwFXCaps;
    DWORD dwFXAlphaCaps;
    DWORD dwPalCaps;
    DWORD dwSVCaps;
    DWORD dwAlphaBltConstBitDepths;
    DWORD dwAlphaBltPixelBitDepths;
    DWORD dwAlphaBltSurfaceBitDepths;
    DWORD dwAlphaOverlayConstBitDepths;
    DWORD dwAlphaOverlayPixelBitDepths;
    DWORD dwAlphaOverlaySurfaceBitDepths;
    DWORD dwZBufferBitDepths;
    DWORD dwVidMemTotal;
    DWORD dwVidMemFree;
    DWORD dwMaxVisibleOverlays;
};
// These offsets keep each field the platform writes at the place the guest's record expects it.
static_assert(offsetof(DDCAPS_HEAD, dwSVCaps) == 28, "DDCAPS layout");
static_assert(offsetof(DDCAPS_HEAD, dwVidMemTotal) == 60, "DDCAPS layout");
static_assert(offsetof(DDCAPS_HEAD, dwMaxVisibleOverlays) == 68, "DDCAPS layout");

// Palettes store only red, green and blue, reordered as blue, green, red; peFlags is dropped, and
// Unlock sets the alpha byte of each colour it shows to 0xFF.
struct PALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
};
static_assert(sizeof(PALETTEENTRY) == 4, "PALETTEENTRY is 4 bytes");
