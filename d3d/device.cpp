// Direct3D devices: their function table, viewports, the scene flag, the texture formats
// offered, and the release that deletes every texture. Render states and drawing have their
// own files.
#include <GL/gl.h>
#include <stdlib.h>
#include <string.h>

#include "Emulated/OpenGL/screen.h"
#include "Emulated/ring.h"
#include "d3d/d3d.h"

void* D3DDEVICE2_FUNCS[34];

namespace {

// What EnumTextureFormats calls: (description, context).
typedef GUESTFUNC<HRESULT(DDSURFACEDESC*, void*)> ENUMTEXTUREFORMATSCALLBACK;

constexpr DWORD DDSD_PIXELFORMAT = 0x1000;

// IDirect3DDevice2 slots 3 to 5 are GetCaps, SwapTextureHandles and GetStats; those and every
// other unlisted slot (QueryInterface, AddRef, SetTransform, DrawIndexedPrimitive...) hold
// the stub.
const METHODSLOT D3DDEVICE2_METHODS[] = {
    METHOD(2, d3dDevice2_2_Release),
    METHOD(6, d3dDevice2_6_AddViewport),
    METHOD(7, d3dDevice2_7_DeleteViewport),
    METHOD(9, d3dDevice2_9_EnumTextureFormats),
    METHOD(10, d3dDevice2_10_BeginScene),
    METHOD(11, d3dDevice2_11_EndScene),
    METHOD(13, d3dDevice2_13_SetCurrentViewport),
    METHOD(23, d3dDevice2_23_SetRenderState),
    METHOD(25, d3dDevice2_25_SetLightState),
    METHOD(29, d3dDevice2_29_DrawPrimitive),
};

bool is_device(const D3DDEVICE2OBJ* object) {
    return IS_KIND(object, TYPE_D3DDEVICE2);
}

}  // namespace

// Flags, bit count and masks of each format; the rest of every description is zero.
const DDPIXELFORMAT TEXTUREFORMATS[TEXTUREFORMAT_COUNT] = {
    {sizeof(DDPIXELFORMAT), 0x60, 0, 8, 0, 0, 0, 0},            // DDPF_PALETTEINDEXED8 | DDPF_RGB
    {sizeof(DDPIXELFORMAT), 0x40, 0, 8, 0xE0, 0x1C, 0x03, 0},   // DDPF_RGB, 3-3-2
    {sizeof(DDPIXELFORMAT), 0x41, 0, 16, 0x0F00, 0x00F0, 0x000F, 0xF000},  // DDPF_ALPHAPIXELS | DDPF_RGB, 4-4-4-4
    {sizeof(DDPIXELFORMAT), 0x40, 0, 16, 0xF800, 0x07E0, 0x001F, 0},       // 5-6-5
    {sizeof(DDPIXELFORMAT), 0x41, 0, 16, 0x7C00, 0x03E0, 0x001F, 0x8000},  // 1-5-5-5
};

GUESTCALL void d3dDevice2Prototype() {
    exit(1);
}

void D3DDEVICE2FUNCS() {
    FILL_TABLE(D3DDEVICE2_FUNCS, sizeof D3DDEVICE2_FUNCS / sizeof D3DDEVICE2_FUNCS[0],
               GUEST_ENTRY(d3dDevice2Prototype), D3DDEVICE2_METHODS,
               sizeof D3DDEVICE2_METHODS / sizeof D3DDEVICE2_METHODS[0]);
}

extern "C" {

// Deletes the OpenGL texture of every texture surface, in use or not (the surfaces keep their
// names), and ends 3D operation.
GUESTCALL HRESULT d3dDevice2_2_Release(D3DDEVICE2OBJ* self) {
    for (uint32_t name = 0; name < GLTEXTURES.size(); name++) {
        if (!GLTEXTURES[name]) continue;
        // The command reads it before it returns, through a 32-bit address.
        static uint32_t& deleted = arena::NEW_RECORD<uint32_t>();
        deleted = name;
        POSTCMD(CMD_DELETETEXTURES, 1, RING_ADDRESS(&deleted));
        GLTEXTURES[name] = 0;
    }
    OGL::LASTBIND = 0;
    CURRDEVICE = nullptr;
    FREE_OBJECT(self);
    return D3D_OK;
}

// One viewport per device: the one added last.
GUESTCALL HRESULT d3dDevice2_6_AddViewport(D3DDEVICE2OBJ* self, D3DVIEWPORT2OBJ* lpDirect3DViewport2) {
    if (!is_device(self)) return DDERR_INVALIDOBJECT;
    if (!IS_KIND(lpDirect3DViewport2, TYPE_VIEWPORT)) return E_INVALIDARG;
    self->viewport = lpDirect3DViewport2;
    return D3D_OK;
}

GUESTCALL HRESULT d3dDevice2_7_DeleteViewport(D3DDEVICE2OBJ* self, D3DVIEWPORT2OBJ* lpDirect3DViewport2) {
    if (!is_device(self)) return DDERR_INVALIDOBJECT;
    if (!IS_KIND(lpDirect3DViewport2, TYPE_VIEWPORT)) return E_INVALIDARG;
    if (self->viewport == lpDirect3DViewport2) self->viewport = nullptr;
    return D3D_OK;
}

// All five formats are offered, whatever the callback answers, in one description record.
GUESTCALL HRESULT d3dDevice2_9_EnumTextureFormats(D3DDEVICE2OBJ* self, void* lpD3DEnumTextureProc, void* lpArg) {
    if (!is_device(self)) return DDERR_INVALIDOBJECT;
    if (!lpD3DEnumTextureProc) return E_INVALIDARG;
    ENUMTEXTUREFORMATSCALLBACK callback(lpD3DEnumTextureProc);
    GUEST_SCRATCH<DDSURFACEDESC> scratch;
    DDSURFACEDESC& description = *scratch;
    description.dwSize = sizeof description;
    description.dwFlags = DDSD_CAPS | DDSD_PIXELFORMAT;
    description.ddsCaps.dwCaps = DDSCAPS_TEXTURE;
    for (const DDPIXELFORMAT& format : TEXTUREFORMATS) {
        description.ddpfPixelFormat = format;
        callback(scratch.get(), lpArg);
    }
    return D3D_OK;
}

// Scenes are not nested or checked: the flag only tells the surface blit that one is open.
GUESTCALL HRESULT d3dDevice2_10_BeginScene(D3DDEVICE2OBJ* self) {
    if (!is_device(self)) return DDERR_INVALIDOBJECT;
    OGL::INSCENE = -1;
    return D3D_OK;
}

GUESTCALL HRESULT d3dDevice2_11_EndScene(D3DDEVICE2OBJ* self) {
    if (!is_device(self)) return DDERR_INVALIDOBJECT;
    OGL::INSCENE = 0;
    return D3D_OK;
}

// Making a viewport current starts 3D operation with this device; the viewport itself is not
// recorded.
GUESTCALL HRESULT d3dDevice2_13_SetCurrentViewport(D3DDEVICE2OBJ* self, D3DVIEWPORT2OBJ* lpDirect3DViewport2) {
    if (!is_device(self)) return DDERR_INVALIDOBJECT;
    if (!IS_KIND(lpDirect3DViewport2, TYPE_VIEWPORT)) return E_INVALIDARG;
    CURRDEVICE = self;
    return D3D_OK;
}

// Lighting is the guest's own: its vertices arrive lit.
GUESTCALL HRESULT d3dDevice2_25_SetLightState(D3DDEVICE2OBJ*, DWORD, DWORD) {
    return D3D_OK;
}

}  // extern "C"
