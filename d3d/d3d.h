// The Direct3D 2 emulation: the Direct3D object, devices, viewports, materials and textures,
// the methods their function tables hold, and what the DirectDraw side and the render
// commands need of it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "d3d/d3dtypes.h"
#include "Emulated/ring.h"
#include "ddraw/ddraw.h"
#include "window/window.h"

// MYGUIDS row of the device interface the platform offers.
constexpr int GUIDX_IID_IDirect3DDevice2 = 28;

struct D3DVIEWPORT2OBJ;

// Whether object is a DirectDraw or Direct3D object of that type code (false for null).
inline bool IS_KIND(const void* object, uint32_t type) {
    return object && static_cast<const DDHEADER*>(object)->type == type;
}

// The Direct3D object: a header only.
struct IDIRECT3D2OBJ {
    DDHEADER header;
};

// A device: what it draws into, its viewport, the texture that drawing uploads when it has
// changed, the blend factors (OpenGL factors) and whether it has fog switched on.
struct D3DDEVICE2OBJ {
    DDHEADER header;
    GUESTPTR<DDSURFACE> target;
    GUESTPTR<D3DVIEWPORT2OBJ> viewport;  // the one added last, or null
    GUESTPTR<DDSURFACE> texture;         // surface of the last non-zero texture handle set, or null
    uint32_t srcblend;
    uint32_t dstblend;
    uint8_t fog;  // 0 or 0xFF
};
static_assert(offsetof(D3DDEVICE2OBJ, target) == 8, "device layout");
static_assert(offsetof(D3DDEVICE2OBJ, texture) == 16, "device layout");
static_assert(offsetof(D3DDEVICE2OBJ, srcblend) == 20, "device layout");
static_assert(offsetof(D3DDEVICE2OBJ, fog) == 28, "device layout");

// A viewport keeps the guest's description only to hand it back.
struct D3DVIEWPORT2OBJ {
    DDHEADER header;
    D3DVIEWPORT2 data;
};
static_assert(sizeof(D3DVIEWPORT2OBJ) == 52, "viewport layout");

// A material keeps the guest's description; its handle is its address.
struct D3DMATERIAL2OBJ {
    DDHEADER header;
    D3DMATERIAL data;
};
static_assert(sizeof(D3DMATERIAL2OBJ) == 88, "material layout");

// A texture object: the header and the surface it belongs to. Its handle is the surface.
struct D3DTEXTURE2OBJ {
    DDHEADER header;
    GUESTPTR<DDSURFACE> surface;
};
static_assert(sizeof(D3DTEXTURE2OBJ) == 12, "texture object layout");


// Function tables of the objects Direct3D creates, and their fill functions (the kind's stub
// in every slot, then the implemented methods).
extern void* IDIRECT3D2_FUNCS[21];
extern void* D3DTEXTURE2_FUNCS[21];
extern void* D3DDEVICE2_FUNCS[34];
extern void* D3DVIEWPORT2_FUNCS[41];
extern void* D3DMATERIAL2_FUNCS[21];
void FILL_IDIRECT3D2_FUNCS();
void FILL_D3DTEXTURE2_FUNCS();
void D3DDEVICE2FUNCS();
void FILL_D3DVIEWPORT2_FUNCS();
void FILL_D3DMATERIAL2_FUNCS();

// Connects Direct3D to the layers below it, at start-up: DirectDraw's QueryInterface hands
// out the Direct3D object and surfaces' textures, and the render command ring runs the
// texture and drawing commands with Direct3D's handlers.
void CONNECT_3D();

// A surface's texture object (IID_IDirect3DTexture2).
void* MAKE_TEXTURE_OBJECT(DDSURFACE* surface);

// The OpenGL work of the texture and drawing commands, on the ring's thread.
void GL_GENTEXTURES(int32_t width, int32_t height, int32_t bits, int32_t count, int32_t* names);
void GL_UPDATETEXTURE16(void* surface, int32_t width, int32_t height, const void* pixels);
void GL_DRAWPRIMITIVES(int32_t primitive, int32_t vertex_type, const void* vertices, int32_t count);

// The render command handlers CONNECT_3D registers.
void execute_gentextures(const RENDERCMD& command);
void execute_updatetexture16(const RENDERCMD& command);
void execute_drawprimitives(const RENDERCMD& command);

// The device description that EnumDevices offers, and the texture formats of
// EnumTextureFormats, in the order offered.
void DEVICEDESCRIPTION(D3DDEVICEDESC* out);
constexpr int TEXTUREFORMAT_COUNT = 5;
extern const DDPIXELFORMAT TEXTUREFORMATS[TEXTUREFORMAT_COUNT];

// The upload rule, where a texture surface is used: if the guest has changed it since its
// last upload, clear the flag and post its upload (8-bit surfaces with a palette stop the
// program; without one nothing is posted).
void UPLOAD_IF_DIRTY(DDSURFACE* surface);

// The conversion buffer texture uploads use while the screen mode has none (32 bits per
// pixel): created on the first such upload and kept.
window::Image* TEXTURE_CONVERSION_BUFFER();

// The dust textures: those whose dark vertex colours the drawing brightens while blending.
constexpr int DUSTHASH_COUNT = 11;
extern const uint64_t DUSTHASHES[DUSTHASH_COUNT];
bool IS_DUST_HASH(uint64_t hash);

// The primitive drawing's table of OpenGL modes by primitive type (-1: none).
extern const int32_t PRIMTYPE[8];

extern "C" {
// Stubs of the unimplemented slots: any call ends the program with exit status 1, silently.
GUESTCALL void iDirect3D2Prototype();
GUESTCALL void d3dTexture2Prototype();
GUESTCALL void d3dDevice2Prototype();
GUESTCALL void d3dViewPort2Prototype();
GUESTCALL void d3dMaterial2Prototype();

// IDirect3D2
GUESTCALL HRESULT iDirect3D2_2_Release(IDIRECT3D2OBJ* self);
GUESTCALL HRESULT iDirect3D2_3_EnumDevices(IDIRECT3D2OBJ* self, void* lpEnumDevicesCallback, void* lpUserArg);
GUESTCALL HRESULT IDirect3D2_4_CreateLight(IDIRECT3D2OBJ* self, GUESTSLOT<void> lplpDirect3DLight, void* pUnkOuter);
GUESTCALL HRESULT IDirect3D2_5_CreateMaterial(IDIRECT3D2OBJ* self, GUESTSLOT<void> lplpDirect3DMaterial2, void* pUnkOuter);
GUESTCALL HRESULT IDirect3D2_6_CreateViewport(IDIRECT3D2OBJ* self, GUESTSLOT<void> lplpD3DViewport2, void* pUnkOuter);
GUESTCALL HRESULT iDirect3D2_8_CreateDevice(IDIRECT3D2OBJ* self, const void* rclsid, DDSURFACE* lpDDS,
                                            GUESTSLOT<void> lplpD3DDevice2);

// IDirect3DDevice2
GUESTCALL HRESULT d3dDevice2_2_Release(D3DDEVICE2OBJ* self);
GUESTCALL HRESULT d3dDevice2_6_AddViewport(D3DDEVICE2OBJ* self, D3DVIEWPORT2OBJ* lpDirect3DViewport2);
GUESTCALL HRESULT d3dDevice2_7_DeleteViewport(D3DDEVICE2OBJ* self, D3DVIEWPORT2OBJ* lpDirect3DViewport2);
GUESTCALL HRESULT d3dDevice2_9_EnumTextureFormats(D3DDEVICE2OBJ* self, void* lpD3DEnumTextureProc, void* lpArg);
GUESTCALL HRESULT d3dDevice2_10_BeginScene(D3DDEVICE2OBJ* self);
GUESTCALL HRESULT d3dDevice2_11_EndScene(D3DDEVICE2OBJ* self);
GUESTCALL HRESULT d3dDevice2_13_SetCurrentViewport(D3DDEVICE2OBJ* self, D3DVIEWPORT2OBJ* lpDirect3DViewport2);
GUESTCALL HRESULT d3dDevice2_23_SetRenderState(D3DDEVICE2OBJ* self, DWORD dwRenderStateType, DWORD dwRenderState);
GUESTCALL HRESULT d3dDevice2_25_SetLightState(D3DDEVICE2OBJ* self, DWORD dwLightStateType, DWORD dwLightState);
GUESTCALL HRESULT d3dDevice2_29_DrawPrimitive(D3DDEVICE2OBJ* self, DWORD d3dptPrimitiveType,
                                              DWORD d3dvtVertexType, const void* lpvVertices, DWORD dwVertexCount,
                                              DWORD dwFlags);

// IDirect3DViewport2
GUESTCALL HRESULT d3dViewPort2_2_Release(D3DVIEWPORT2OBJ* self);
GUESTCALL HRESULT d3dViewPort2_16_GetViewport2(D3DVIEWPORT2OBJ* self, D3DVIEWPORT2* lpData);
GUESTCALL HRESULT d3dViewPort2_17_SetViewport2(D3DVIEWPORT2OBJ* self, const D3DVIEWPORT2* lpData);

// IDirect3DMaterial2
GUESTCALL HRESULT d3dMaterial2_2_Release(D3DMATERIAL2OBJ* self);
GUESTCALL HRESULT d3dMaterial2_3_SetMaterial(D3DMATERIAL2OBJ* self, const D3DMATERIAL* lpMat);
GUESTCALL HRESULT d3dMaterial2_4_GetMaterial(D3DMATERIAL2OBJ* self, D3DMATERIAL* lpMat);
GUESTCALL HRESULT d3dMaterial2_5_GetHandle(D3DMATERIAL2OBJ* self, void* lpDirect3DDevice2, DWORD* lpHandle);

// IDirect3DTexture2
GUESTCALL HRESULT d3dTexture2_2_Release(D3DTEXTURE2OBJ* self);
GUESTCALL HRESULT d3dTexture2_3_GetHandle(D3DTEXTURE2OBJ* self, void* lpDirect3DDevice2, DWORD* lpHandle);
}
