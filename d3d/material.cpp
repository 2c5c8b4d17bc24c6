// Materials: they keep the guest's description and hand it back; their handle is their own
// address. No material data reaches OpenGL (the guest's vertices arrive lit).
#include <stdlib.h>
#include <string.h>

#include "d3d/d3d.h"

void* D3DMATERIAL2_FUNCS[21];

namespace {

// IDirect3DMaterial2: QueryInterface, AddRef and every other slot hold the stub.
const METHODSLOT D3DMATERIAL2_METHODS[] = {
    METHOD(2, d3dMaterial2_2_Release),
    METHOD(3, d3dMaterial2_3_SetMaterial),
    METHOD(4, d3dMaterial2_4_GetMaterial),
    METHOD(5, d3dMaterial2_5_GetHandle),
};

}  // namespace

GUESTCALL void d3dMaterial2Prototype() {
    exit(1);
}

void FILL_D3DMATERIAL2_FUNCS() {
    FILL_TABLE(D3DMATERIAL2_FUNCS, sizeof D3DMATERIAL2_FUNCS / sizeof D3DMATERIAL2_FUNCS[0],
               GUEST_ENTRY(d3dMaterial2Prototype), D3DMATERIAL2_METHODS,
               sizeof D3DMATERIAL2_METHODS / sizeof D3DMATERIAL2_METHODS[0]);
}

extern "C" {

GUESTCALL HRESULT d3dMaterial2_2_Release(D3DMATERIAL2OBJ* self) {
    if (!self) return E_INVALIDARG;
    if (self->header.type != TYPE_ID3DMATERIAL2) return DDERR_INVALIDOBJECT;
    FREE_OBJECT(self);
    return D3D_OK;
}

GUESTCALL HRESULT d3dMaterial2_3_SetMaterial(D3DMATERIAL2OBJ* self, const D3DMATERIAL* lpMat) {
    if (!self || !lpMat) return E_INVALIDARG;
    if (self->header.type != TYPE_ID3DMATERIAL2) return DDERR_INVALIDOBJECT;
    memcpy(&self->data, lpMat, sizeof self->data);
    return D3D_OK;
}

GUESTCALL HRESULT d3dMaterial2_4_GetMaterial(D3DMATERIAL2OBJ* self, D3DMATERIAL* lpMat) {
    if (!self || !lpMat) return E_INVALIDARG;
    if (self->header.type != TYPE_ID3DMATERIAL2) return DDERR_INVALIDOBJECT;
    memcpy(lpMat, &self->data, sizeof self->data);
    return D3D_OK;
}

// The device is not examined.
GUESTCALL HRESULT d3dMaterial2_5_GetHandle(D3DMATERIAL2OBJ* self, void*, DWORD* lpHandle) {
    if (!self || !lpHandle) return E_INVALIDARG;
    if (self->header.type != TYPE_ID3DMATERIAL2) return DDERR_INVALIDOBJECT;
    *lpHandle = static_cast<DWORD>(reinterpret_cast<uintptr_t>(self));
    return D3D_OK;
}

}  // extern "C"
