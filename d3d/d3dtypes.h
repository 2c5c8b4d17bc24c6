// The Direct3D records the guest passes in and reads back, laid out as the DirectX headers
// lay them out, and the Direct3D values the platform reads or writes.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "ddraw/ddtypes.h"

constexpr HRESULT D3D_OK = 0;

typedef float D3DVALUE;
typedef uint32_t D3DCOLOR;  // 0xAARRGGBB

// A transformed and lit vertex: screen position, reciprocal of the homogeneous w, diffuse
// and specular colour, texture coordinates.
struct D3DTLVERTEX {
    D3DVALUE sx;
    D3DVALUE sy;
    D3DVALUE sz;
    D3DVALUE rhw;
    // Triangle drawing compares this whole 32-bit value with the last colour it set, and calls
    // glColor only when the two differ.
    D3DCOLOR color;
    // The drawing code reads only the top byte of this field, as the vertex's fog value.
    D3DCOLOR specular;
    D3DVALUE tu;
    D3DVALUE tv;
};
// The guest's vertex arrays are read in place, so the stride and offsets must match its records:
// eight four-byte fields, with color at 16, specular at 20 and tu at 24.
static_assert(sizeof(D3DTLVERTEX) == 32, "D3DTLVERTEX is 32 bytes");
static_assert(offsetof(D3DTLVERTEX, color) == 16, "D3DTLVERTEX layout");
static_assert(offsetof(D3DTLVERTEX, specular) == 20, "D3DTLVERTEX layout");
static_assert(offsetof(D3DTLVERTEX, tu) == 24, "D3DTLVERTEX layout");

struct D3DVIEWPORT2 {
    DWORD dwSize;
    DWORD dwX;
    DWORD dwY;
    DWORD dwWidth;
    DWORD dwHeight;
    D3DVALUE dvClipX;
    D3DVALUE dvClipY;
    D3DVALUE dvClipWidth;
    D3DVALUE dvClipHeight;
    D3DVALUE dvMinZ;
    D3DVALUE dvMaxZ;
};
// Eleven four-byte fields, five DWORDs then six floats, make 44 bytes.
static_assert(sizeof(D3DVIEWPORT2) == 44, "D3DVIEWPORT2 is 44 bytes");

struct D3DCOLORVALUE {
    D3DVALUE r, g, b, a;
};

struct D3DMATERIAL {
    DWORD dwSize;
    D3DCOLORVALUE diffuse;
    D3DCOLORVALUE ambient;
    D3DCOLORVALUE specular;
    D3DCOLORVALUE emissive;
    D3DVALUE power;
    DWORD hTexture;
    DWORD dwRampSize;
};
static_assert(sizeof(D3DMATERIAL) == 80, "D3DMATERIAL is 80 bytes");
// dwSize (4) plus four colours of 16 bytes each puts power at 4 + 64 = 68, and hTexture and
// dwRampSize then end the record at 80.
static_assert(offsetof(D3DMATERIAL, power) == 68, "D3DMATERIAL layout");

struct D3DTRANSFORMCAPS {
    DWORD dwSize;
    DWORD dwCaps;
};

struct D3DLIGHTINGCAPS {
    DWORD dwSize;
    DWORD dwCaps;
    DWORD dwLightingModel;
    DWORD dwNumLights;
};

struct D3DPRIMCAPS {
    DWORD dwSize;
    DWORD dwMiscCaps;
    DWORD dwRasterCaps;
    DWORD dwZCmpCaps;
    DWORD dwSrcBlendCaps;
    DWORD dwDestBlendCaps;
    DWORD dwAlphaCmpCaps;
    DWORD dwShadeCaps;
    DWORD dwTextureCaps;
    DWORD dwTextureFilterCaps;
    DWORD dwTextureBlendCaps;
    DWORD dwTextureAddressCaps;
    DWORD dwStippleWidth;
    DWORD dwStippleHeight;
};
// Fourteen DWORDs make 56 bytes. The device description holds two of these, one for lines and one
// for triangles.
static_assert(sizeof(D3DPRIMCAPS) == 56, "D3DPRIMCAPS is 56 bytes");

// The device description in its DirectX 6 layout, which begins with the DirectX 5 one.
struct D3DDEVICEDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dcmColorModel;
    DWORD dwDevCaps;
    D3DTRANSFORMCAPS dtcTransformCaps;
    BOOL bClipping;
    D3DLIGHTINGCAPS dlcLightingCaps;
    D3DPRIMCAPS dpcLineCaps;
    D3DPRIMCAPS dpcTriCaps;
    DWORD dwDeviceRenderBitDepth;
    DWORD dwDeviceZBufferBitDepth;
    DWORD dwMaxBufferSize;
    DWORD dwMaxVertexCount;
    DWORD dwMinTextureWidth;
    DWORD dwMinTextureHeight;
    DWORD dwMaxTextureWidth;
    DWORD dwMaxTextureHeight;
    DWORD dwMinStippleWidth;
    DWORD dwMaxStippleWidth;
    DWORD dwMinStippleHeight;
    DWORD dwMaxStippleHeight;
    DWORD dwMaxTextureRepeat;
    DWORD dwMaxTextureAspectRatio;
    DWORD dwMaxAnisotropy;
    D3DVALUE dvGuardBandLeft;
    D3DVALUE dvGuardBandTop;
    D3DVALUE dvGuardBandRight;
    D3DVALUE dvGuardBandBottom;
    D3DVALUE dvExtentsAdjust;
    DWORD dwStencilCaps;
    DWORD dwFVFCaps;
    DWORD dwTextureOpCaps;
    WORD wMaxTextureBlendStages;
    WORD wMaxSimultaneousTextures;
};
// Traced: the transform caps at 16 take 8 bytes, bClipping is at 24, and the lighting caps at 28
// take 16. Line caps therefore start at 44 and triangle caps at 44 + 56 = 100. Twelve DWORDs then
// run from 156 to 204, three more reach 216, five floats reach 236, three DWORDs reach 248, and
// two WORDs end the record at 252.
static_assert(sizeof(D3DDEVICEDESC) == 252, "D3DDEVICEDESC is 252 bytes (DirectX 6 layout)");
static_assert(offsetof(D3DDEVICEDESC, dtcTransformCaps) == 16, "D3DDEVICEDESC layout");
static_assert(offsetof(D3DDEVICEDESC, dlcLightingCaps) == 28, "D3DDEVICEDESC layout");
static_assert(offsetof(D3DDEVICEDESC, dpcLineCaps) == 44, "D3DDEVICEDESC layout");
static_assert(offsetof(D3DDEVICEDESC, dpcTriCaps) == 100, "D3DDEVICEDESC layout");
static_assert(offsetof(D3DDEVICEDESC, dwDeviceRenderBitDepth) == 156, "D3DDEVICEDESC layout");
static_assert(offsetof(D3DDEVICEDESC, dwMinTextureWidth) == 172, "D3DDEVICEDESC layout");
static_assert(offsetof(D3DDEVICEDESC, dwMaxTextureRepeat) == 204, "D3DDEVICEDESC layout");
static_assert(offsetof(D3DDEVICEDESC, dwStencilCaps) == 236, "D3DDEVICEDESC layout");
static_assert(offsetof(D3DDEVICEDESC, wMaxTextureBlendStages) == 248, "D3DDEVICEDESC layout");

// Primitive types (D3DPRIMITIVETYPE).
enum : uint32_t {
    // The drawing code indexes its OpenGL mode table by these values. DrawPrimitive refuses 0 and
    // anything above D3DPT_TRIANGLEFAN.
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6,
};

// Render states the platform translates (D3DRENDERSTATETYPE).
enum : uint32_t {
    // SetRenderState looks a state up in a table whose row n must be state n, ending at
    // D3DRENDERSTATE_FLUSHBATCH. A state of 51 or more is accepted and ignored.
    D3DRENDERSTATE_TEXTUREHANDLE = 1,
    D3DRENDERSTATE_TEXTUREPERSPECTIVE = 4,
    D3DRENDERSTATE_ZENABLE = 7,
    D3DRENDERSTATE_SHADEMODE = 9,
    D3DRENDERSTATE_ZWRITEENABLE = 14,
    D3DRENDERSTATE_TEXTUREMAG = 17,
    D3DRENDERSTATE_TEXTUREMIN = 18,
    D3DRENDERSTATE_SRCBLEND = 19,
    D3DRENDERSTATE_DESTBLEND = 20,
    D3DRENDERSTATE_TEXTUREMAPBLEND = 21,
    D3DRENDERSTATE_DITHERENABLE = 26,
    D3DRENDERSTATE_ALPHABLENDENABLE = 27,
    D3DRENDERSTATE_FOGENABLE = 28,
    D3DRENDERSTATE_STIPPLEDALPHA = 33,
    D3DRENDERSTATE_FOGCOLOR = 34,
    D3DRENDERSTATE_FOGTABLEMODE = 35,
    D3DRENDERSTATE_STIPPLEENABLE = 39,
    D3DRENDERSTATE_COLORKEYENABLE = 41,
    D3DRENDERSTATE_FLUSHBATCH = 50,
};

// Any other shade mode is drawn smooth.
constexpr DWORD D3DSHADE_FLAT = 1;
// This is the only fog table mode accepted; any other value ends the program.
constexpr DWORD D3DFOG_NONE = 0;
