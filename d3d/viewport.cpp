// Viewports: they keep the guest's description only to hand it back. The OpenGL viewport and
// projection come from the screen set-up, and vertices arrive in screen coordinates.
#include <stdlib.h>
#include <string.h>

#include "d3d/d3d.h"

void* D3DVIEWPORT2_FUNCS[41];

namespace {

// IDirect3DViewport2: every other slot (QueryInterface, AddRef, Clear, the lights...) holds
// the stub.
const METHODSLOT D3DVIEWPORT2_METHODS[] = {
    METHOD(2, d3dViewPort2_2_Release),
    METHOD(16, d3dViewPort2_16_GetViewport2),
    METHOD(17, d3dViewPort2_17_SetViewport2),
};

}  // namespace

GUESTCALL void d3dViewPort2Prototype() {
    exit(1);
}

void FILL_D3DVIEWPORT2_FUNCS() {
    FILL_TABLE(D3DVIEWPORT2_FUNCS, sizeof D3DVIEWPORT2_FUNCS / sizeof D3DVIEWPORT2_FUNCS[0],
               GUEST_ENTRY(d3dViewPort2Prototype), D3DVIEWPORT2_METHODS,
               sizeof D3DVIEWPORT2_METHODS / sizeof D3DVIEWPORT2_METHODS[0]);
}

extern "C" {

GUESTCALL HRESULT d3dViewPort2_2_Release(D3DVIEWPORT2OBJ* self) {
    if (!self) return E_INVALIDARG;
    if (self->header.type != TYPE_VIEWPORT) return DDERR_INVALIDOBJECT;
    FREE_OBJECT(self);
    return D3D_OK;
}

// A null record is refused like a null viewport.
GUESTCALL HRESULT d3dViewPort2_16_GetViewport2(D3DVIEWPORT2OBJ* self, D3DVIEWPORT2* lpData) {
    if (!self || !lpData) return E_INVALIDARG;
    if (self->header.type != TYPE_VIEWPORT) return DDERR_INVALIDOBJECT;
    memcpy(lpData, &self->data, sizeof self->data);
    return D3D_OK;
}

// All 44 bytes are kept, dwSize included, whatever it says.
GUESTCALL HRESULT d3dViewPort2_17_SetViewport2(D3DVIEWPORT2OBJ* self, const D3DVIEWPORT2* lpData) {
    if (!self || !lpData) return E_INVALIDARG;
    if (self->header.type != TYPE_VIEWPORT) return DDERR_INVALIDOBJECT;
    memcpy(&self->data, lpData, sizeof self->data);
    return D3D_OK;
}

}  // extern "C"
