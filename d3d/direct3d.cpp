// The Direct3D object: device enumeration and the creation of devices, viewports and
// materials. The object itself holds nothing; the DirectDraw object's QueryInterface makes it.
#include <GL/gl.h>
#include <stdlib.h>
#include <string.h>

#include "d3d/d3d.h"

void* IDIRECT3D2_FUNCS[21];

namespace {

// What EnumDevices calls: (GUID, description, name, hardware description, software
// description, context).
typedef GUESTFUNC<HRESULT(const GUID*, char*, char*, D3DDEVICEDESC*, D3DDEVICEDESC*, void*)> ENUMDEVICESCALLBACK;

char DEVICE_DESCRIPTION_TEXT[] = "Direct3D driver compatible emulation by Quenby";
char DEVICE_NAME_TEXT[] = "Quenby Larkspine OpenGL compatible HAL D3D device";

constexpr DWORD ALL_BITS = 0xFFFFFFFF;

// Line and triangle capabilities alike.
void primitive_caps(D3DPRIMCAPS* caps) {
    caps->dwSize = sizeof(D3DPRIMCAPS);
    caps->dwMiscCaps = 0xFFFFFFEF;  // every bit but 0x10
    caps->dwRasterCaps = ALL_BITS;
    caps->dwZCmpCaps = ALL_BITS;
    caps->dwSrcBlendCaps = ALL_BITS;
    caps->dwDestBlendCaps = ALL_BITS;
    caps->dwAlphaCmpCaps = ALL_BITS;
    caps->dwShadeCaps = ALL_BITS;
    caps->dwTextureCaps = ALL_BITS;
    caps->dwTextureFilterCaps = ALL_BITS;
    caps->dwTextureBlendCaps = 0x43;
    caps->dwTextureAddressCaps = 0xFFFFFFFD;  // every bit but 0x2
    caps->dwStippleWidth = 32;
    caps->dwStippleHeight = 32;
}

// Creates an object of the Direct3D object's making: refused without a result address, or
// when this is not the Direct3D object.
template <typename OBJECT>
HRESULT create_child(IDIRECT3D2OBJ* self, GUESTSLOT<void> result, void (*fill)(), void** table, uint32_t type) {
    if (!result) return E_INVALIDARG;
    if (!IS_KIND(self, TYPE_IDIRECT3D2)) return DDERR_INVALIDOBJECT;
    fill();
    *result = NEW_OBJECT(sizeof(OBJECT), table, type);
    return D3D_OK;
}

}  // namespace

void DEVICEDESCRIPTION(D3DDEVICEDESC* d) {
    memset(d, 0, sizeof *d);
    d->dwSize = sizeof(D3DDEVICEDESC);
    d->dwFlags = ALL_BITS;
    d->dcmColorModel = 2;  // D3DCOLOR_RGB
    d->dwDevCaps = ALL_BITS;
    d->dtcTransformCaps.dwSize = 0;
    d->dtcTransformCaps.dwCaps = 1;  // D3DTRANSFORMCAPS_CLIP
    d->bClipping = WIN_TRUE;
    d->dlcLightingCaps.dwSize = sizeof(D3DLIGHTINGCAPS);
    d->dlcLightingCaps.dwCaps = ALL_BITS;
    d->dlcLightingCaps.dwLightingModel = 1;  // D3DLIGHTINGMODEL_RGB
    d->dlcLightingCaps.dwNumLights = 8;
    primitive_caps(&d->dpcLineCaps);
    primitive_caps(&d->dpcTriCaps);
    d->dwDeviceRenderBitDepth = 0xF00;  // DDBD_8, DDBD_16, DDBD_24, DDBD_32
    d->dwDeviceZBufferBitDepth = 0xF00;
    d->dwMaxBufferSize = 0;
    d->dwMaxVertexCount = 0xFFFF;
    d->dwMinTextureWidth = 32;
    d->dwMinTextureHeight = 32;
    d->dwMaxTextureWidth = 8192;
    d->dwMaxTextureHeight = 8192;
    d->dwMinStippleWidth = 0;
    d->dwMaxStippleWidth = 32;
    d->dwMinStippleHeight = 0;
    d->dwMaxStippleHeight = 32;
    d->dwMaxTextureRepeat = 256;
    d->dwMaxTextureAspectRatio = 1;
    d->dwMaxAnisotropy = 16;
    d->wMaxTextureBlendStages = 4;
    d->wMaxSimultaneousTextures = 4;
}

extern "C" {

GUESTCALL HRESULT iDirect3D2_2_Release(IDIRECT3D2OBJ* self) {
    FREE_OBJECT(self);
    return D3D_OK;
}

// One device, described as both the hardware and the software device; the callback's
// answer does not matter. Without a callback there is nothing to do.
GUESTCALL HRESULT iDirect3D2_3_EnumDevices(IDIRECT3D2OBJ*, void* lpEnumDevicesCallback, void* lpUserArg) {
    if (!lpEnumDevicesCallback) return E_INVALIDARG;
    GUEST_SCRATCH<D3DDEVICEDESC> description;
    DEVICEDESCRIPTION(description.get());
    ENUMDEVICESCALLBACK callback(lpEnumDevicesCallback);
    callback(GUEST_CONSTANT_OF(MYGUIDS[GUIDX_IID_IDirect3DDevice2].guid),
             const_cast<char*>(GUEST_TEXT(DEVICE_DESCRIPTION_TEXT)), const_cast<char*>(GUEST_TEXT(DEVICE_NAME_TEXT)),
             description.get(), description.get(), lpUserArg);
    return D3D_OK;
}

// There are no lights.
GUESTCALL HRESULT IDirect3D2_4_CreateLight(IDIRECT3D2OBJ*, GUESTSLOT<void>, void*) {
    return E_INVALIDARG;
}

GUESTCALL HRESULT IDirect3D2_5_CreateMaterial(IDIRECT3D2OBJ* self, GUESTSLOT<void> lplpDirect3DMaterial2, void*) {
    return create_child<D3DMATERIAL2OBJ>(self, lplpDirect3DMaterial2, FILL_D3DMATERIAL2_FUNCS, D3DMATERIAL2_FUNCS,
                                         TYPE_ID3DMATERIAL2);
}

GUESTCALL HRESULT IDirect3D2_6_CreateViewport(IDIRECT3D2OBJ* self, GUESTSLOT<void> lplpD3DViewport2, void*) {
    return create_child<D3DVIEWPORT2OBJ>(self, lplpD3DViewport2, FILL_D3DVIEWPORT2_FUNCS, D3DVIEWPORT2_FUNCS,
                                         TYPE_VIEWPORT);
}

// Devices are made for IID_IDirect3D2 and IID_IDirect3DDevice2 only; the other device
// identifiers (the HAL's among them) are known but refused.
GUESTCALL HRESULT iDirect3D2_8_CreateDevice(IDIRECT3D2OBJ*, const void* rclsid, DDSURFACE* lpDDS,
                                            GUESTSLOT<void> lplpD3DDevice2) {
    const bool is_surface = IS_KIND(lpDDS, TYPE_DDSURFACE);
    const int index = rclsid ? FINDGUID(rclsid) : GUIDX_UNKNOWN;
    if (index == GUIDX_UNKNOWN) return is_surface ? DDERR_INVALIDOBJECT : E_INVALIDARG;
    if (!is_surface) return E_INVALIDARG;
    if (index != GUIDX_IID_IDirect3D2 && index != GUIDX_IID_IDirect3DDevice2) return E_NOINTERFACE;
    D3DDEVICE2FUNCS();
    D3DDEVICE2OBJ* device =
        static_cast<D3DDEVICE2OBJ*>(NEW_OBJECT(sizeof(D3DDEVICE2OBJ), D3DDEVICE2_FUNCS, TYPE_D3DDEVICE2));
    device->target = lpDDS;
    device->srcblend = GL_ONE;
    device->dstblend = GL_ZERO;
    *lplpD3DDevice2 = device;
    return D3D_OK;
}

}  // extern "C"

GUESTCALL void iDirect3D2Prototype() {
    exit(1);
}

static const METHODSLOT IDIRECT3D2_METHODS[] = {
    METHOD(2, iDirect3D2_2_Release),
    METHOD(3, iDirect3D2_3_EnumDevices),
    METHOD(4, IDirect3D2_4_CreateLight),
    METHOD(5, IDirect3D2_5_CreateMaterial),
    METHOD(6, IDirect3D2_6_CreateViewport),
    METHOD(8, iDirect3D2_8_CreateDevice),
};

void FILL_IDIRECT3D2_FUNCS() {
    FILL_TABLE_OF(IDIRECT3D2_FUNCS, GUEST_ENTRY(iDirect3D2Prototype), IDIRECT3D2_METHODS);
}

// The Direct3D object, as the DirectDraw object's QueryInterface hands it out.
static void* make_direct3d_object() {
    FILL_IDIRECT3D2_FUNCS();
    return NEW_OBJECT(sizeof(IDIRECT3D2OBJ), IDIRECT3D2_FUNCS, TYPE_IDIRECT3D2);
}

void CONNECT_3D() {
    OFFER_INTERFACES(DDRAW_INTERFACES{make_direct3d_object, MAKE_TEXTURE_OBJECT});
    SET_RENDER_HANDLER(CMD_GENTEXTURES, execute_gentextures);
    SET_RENDER_HANDLER(CMD_UPDATETEXTURE16, execute_updatetexture16);
    SET_RENDER_HANDLER(CMD_DRAWPRIMITIVES, execute_drawprimitives);
}
