// What the DirectDraw side needs of the Direct3D emulation: the objects that the DirectDraw
// and surface QueryInterface methods create, the methods their tables hold, and the device
// in use.
#pragma once
#include "ddraw/ddraw.h"

// The Direct3D object: a header only.
struct IDIRECT3D2OBJ {
    DDHEADER header;
};

// A texture object: the header and the surface it belongs to.
struct D3DTEXTURE2OBJ {
    DDHEADER header;
    DDSURFACE* surface;
};
static_assert(sizeof(D3DTEXTURE2OBJ) == 12, "texture object layout");

// The device whose viewport was last made current, or null in pure 2D operation.
extern void* CURRDEVICE;

extern "C" {
// IDirect3D2
GUESTCALL HRESULT iDirect3D2_2_Release(IDIRECT3D2OBJ* self);
GUESTCALL HRESULT iDirect3D2_3_EnumDevices(IDIRECT3D2OBJ* self, void* lpEnumDevicesCallback, void* lpUserArg);
GUESTCALL HRESULT IDirect3D2_4_CreateLight(IDIRECT3D2OBJ* self, void** lplpDirect3DLight, void* pUnkOuter);
GUESTCALL HRESULT IDirect3D2_5_CreateMaterial(IDIRECT3D2OBJ* self, void** lplpDirect3DMaterial2, void* pUnkOuter);
GUESTCALL HRESULT IDirect3D2_6_CreateViewport(IDIRECT3D2OBJ* self, void** lplpD3DViewport2, void* pUnkOuter);
GUESTCALL HRESULT iDirect3D2_8_CreateDevice(IDIRECT3D2OBJ* self, const void* rclsid, DDSURFACE* lpDDS,
                                            void** lplpD3DDevice2);

// IDirect3DTexture2
GUESTCALL HRESULT d3dTexture2_2_Release(D3DTEXTURE2OBJ* self);
GUESTCALL HRESULT d3dTexture2_3_GetHandle(D3DTEXTURE2OBJ* self, void* lpDirect3DDevice2, DWORD* lpHandle);
}
